// What every script of the live panel page shares: small DOM helpers, the page's state and the
// bench's JSON answers. Loaded first; the other scripts add their parts, app.js starts the page.
'use strict';

const $ = (selector, root = document) => root.querySelector(selector);
const el = (tag, props = {}, ...children) => {
  const node = Object.assign(document.createElement(tag), props);
  for (const child of children) node.append(child);
  return node;
};
// Gives a list its new children, keeping every child that is already the same (same tag,
// attributes and text): the element under the pointer is not swapped for a copy between a press
// and its release, which would lose the click. What a child's listeners use must be in its
// attributes, so that a child kept is one whose listeners still hold.
function patchChildren(list, ...items) {
  items.forEach((item, i) => {
    const old = list.childNodes[i];
    if (!old) list.append(item);
    else if (!old.isEqualNode(item)) old.replaceWith(item);
  });
  while (list.childNodes.length > items.length) list.lastChild.remove();
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const hex = (id) => '0x' + id.toString(16).toUpperCase();

// Other parts of the page (the editor, edit.js) follow the bench's answers and the windows here.
const pageHooks = { state: [], window: [] };

const S = {
  version: 0,          // of the last state the bench sent
  nextEvent: 0,        // number of the next log entry to ask for
  primed: false,       // false until the first answer: older sounds are not played
  windows: [],         // per window index: { index, info, canvas, ctx, shown, held, ... }
  panel: null,         // /api/panel
  warnings: -1,
  variables: {},
  stats: null,         // the bench's costs, from the last state
  framesDrawn: 0,       // frames put on a canvas
  framesPainted: 0,     // frames of the screen that showed at least one of them
  clickLatencies: [],  // ms from a press to the first picture showing its effect, newest last
  controls: new Map(), // id -> { update(value) }; a control the user is working keeps its value
};

// ---- The bench's answers --------------------------------------------------------------------

async function getJson(url, options) {
  const response = await fetch(url, options);
  let body = null;
  try { body = await response.json(); } catch (e) { /* not JSON */ }
  if (!response.ok) {
    throw Object.assign(new Error((body && body.error) || `${response.status} ${response.statusText}`), { status: response.status });
  }
  return body;
}
