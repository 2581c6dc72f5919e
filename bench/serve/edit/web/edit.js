// Edit mode: the panel as a workbench. While it is on, a layer over every window takes the
// pointer (the gauges get nothing): drag a gauge to move it, a corner to resize it (in its own
// proportions unless Shift is held), arrow keys nudge the selected gauge by a pixel (Shift: 10).
// The side panel shows the selected gauge's line and adds and removes gauges. Every edit goes to
// the bench, which keeps the document, the history and the file; the page shows what it answers.
// Reloads from disk reach the page through the "layout" number of the live feed's state like any
// edit.
'use strict';

const E = {
  on: false,
  layout: -1,       // of the last state the page fetched the panel and the edit state for
  state: null,      // /api/edit
  modules: [],      // /api/edit/modules
  selected: null,   // { window: number, gauge: number } as panel.cfg numbers them (see select)
  window: null,     // number of the window the builder works in: the last one clicked
  fieldsFor: null,  // the gauge whose box the x, y, w, h fields hold
  lastAdd: null,    // { window, gauge } of the last gauge added: the next one goes beside it
  drag: null,       // the gesture under way
  layers: new Map(),  // window index -> { layer, w }
  refreshing: false,
  again: false,
  selectedNew: false,  // the gauges of the last install (state.selectNew) were selected once
  holder: false,    // this page holds the panel for editing (see claim)
  watching: false,  // told that another page edits, this one only watches
  beat: 0,
};

// Other parts of the editor (layout.js) follow the edit state and the selection (edit), and edit
// mode going on and off (editMode).
pageHooks.edit = [];
pageHooks.editMode = [];

// ---- Requests ---------------------------------------------------------------------------------

// One page edits a panel at a time: this page's name goes with every edit request, and the bench
// refuses edits (409) while another page holds the panel. Entering edit mode takes the panel, a
// beat keeps it, leaving edit mode or the page gives it up.
const PAGE_ID = (self.crypto && crypto.randomUUID) ? crypto.randomUUID()
  : Array.from({ length: 4 }, () => Math.random().toString(36).slice(2, 10)).join('-');
const PAGE_HEADERS = { 'X-Gaugebench-Page': PAGE_ID };
const BEAT_MS = 5000;

function editPost(path, body) {
  return getJson(`/api/edit/${path}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...PAGE_HEADERS }, body: JSON.stringify(body) });
}

async function claim(takeOver) {
  try {
    E.holder = true;
    E.watching = false;
    showEditState(await editPost('claim', { takeOver }));
  } catch (e) {
    if (e.status !== 409) return;
    othersEditing(E.holder ? 'Another page took over editing this panel.' : 'Another page is editing this panel.');
    E.holder = false;
  }
}

function othersEditing(what) {
  banner(`${what} Its edits show here as they are made; edits from here wait until this page takes over.`,
    ['Take over', () => claim(true)], ['Watch', () => { E.watching = true; }]);
}

// Edits go to the bench one at a time, in order; box changes of one drag waiting behind a request
// collapse into the newest. `body` may be a function: it is asked when the edit is sent, after
// every edit before it was answered. `then` runs with the answer before the next edit goes.
function sendEdit(path, body, merge, then) {
  edits.add({ path, body, then }, merge || null, true);
}
// A gauge as the page names it, in a request as the bench takes it: its number in the file and
// its line (see lineIds), for `gauge` and for an order's `target`.
function inFileTerms(request) {
  if (Array.isArray(request)) return request.map(inFileTerms);
  if (!request || typeof request !== 'object' || request.window === undefined) return request;
  const out = { ...request };
  for (const [id, line] of [['gauge', 'line'], ['target', 'targetLine']]) {
    const l = typeof out[id] === 'number' && lineOf(out.window, out[id]);
    if (l) Object.assign(out, { [id]: l.gaugeNumber, [line]: l.line });
  }
  return out;
}
const edits = new RequestQueue(async ({ path, body, then }) => {
  try {
    const request = inFileTerms(typeof body === 'function' ? body() : body);
    if (!request) return;
    const state = await editPost(path, request);
    showEditState(state);
    if (then) await then(state, request);
  } catch (e) {
    if (e.status === 409) {
      E.holder = false;
      othersEditing('Another page is editing this panel.');
      return;
    }
    $('#edit-notice').textContent = `${path}: ${e.message}`;
    $('#edit-notice').className = 'error';
  }
});

// Fetches the panel and the edit state again, and brings the windows up to them.
async function refreshLayout() {
  if (E.refreshing) {
    E.again = true;
    return;
  }
  E.refreshing = true;
  try {
    do {
      E.again = false;
      const [panel, state] = await Promise.all([getJson('/api/panel'), getJson('/api/edit', { headers: PAGE_HEADERS })]);
      applyPanel(panel);
      showEditState(state);
    } while (E.again);
  } catch (e) {
    // Tried again soon (and with the next state the feed brings).
    console.error(`edit state: ${e.message}`);
    setTimeout(refreshLayout, 500);
  } finally {
    E.refreshing = false;
  }
}

function applyPanel(panel) {
  const same = panel.windows.length === S.windows.filter(Boolean).length &&
    panel.windows.every((info) => S.windows[info.index] && S.windows[info.index].info.number === info.number &&
      S.windows[info.index].info.width === info.width && S.windows[info.index].info.height === info.height &&
      S.windows[info.index].info.visible === info.visible && S.windows[info.index].info.title === info.title);
  S.panel = panel;
  if (same) {
    for (const info of panel.windows) {
      const w = S.windows[info.index];
      w.info = info;
      drawOverlay(w);
      w.canvas.closest('.window').querySelector('.facts').textContent = windowFacts(info);
    }
  } else {
    // Windows came or went: build them again.
    for (const card of document.querySelectorAll('#windows .window')) card.remove();
    S.windows = [];
    E.layers.clear();
    buildWindows(panel);
    restartFeed();  // the new canvases are blank: a new feed brings every window whole
  }
  showWarnings(panel);
  drawLayers();
}

// ---- State on the page ------------------------------------------------------------------------

// The page names a gauge line by its window and an id: the gauge number for the first line a
// window lists with it, and for a second, third... line with the same number (the simulator may
// read only one of them) 10000 times the repeat plus the number, so that each box, list entry and
// selection is one line; a request names the line itself (inFileTerms). `gaugeNumber` keeps the
// number written.
function lineIds(state) {
  for (const wl of state.windows) {
    const seen = new Map();
    for (const g of wl.gauges) {
      if (g.gaugeNumber !== undefined) continue;  // named already
      const repeat = seen.get(g.number) || 0;
      seen.set(g.number, repeat + 1);
      g.gaugeNumber = g.number;
      if (repeat) g.number = repeat * 10000 + g.number;
    }
  }
}

function showEditState(state) {
  lineIds(state);
  E.state = state;
  for (const k of ['x', 'y', 'w', 'h']) {
    const [min, max] = k === 'x' || k === 'y' ? [state.limits.minCoordinate, state.limits.maxCoordinate]
      : [state.limits.minSize, state.limits.maxSize];
    Object.assign($(`#box-${k}`), { min, max });
  }
  $('#edit-dirty').textContent = (state.dirty ? 'unsaved edits' : '') +
    (state.otherEditor ? `${state.dirty ? ' · ' : ''}another page is editing` : '');
  $('#undo').disabled = state.undo === 0;
  $('#redo').disabled = state.redo === 0;
  $('#save').disabled = !state.dirty && !state.needsOverwrite;
  document.body.dataset.dirty = state.dirty ? '1' : '0';

  const notice = $('#edit-notice');
  notice.textContent = state.notice;
  notice.className = 'muted';
  $('#problems').replaceChildren(...state.problems.map((t) => el('li', { textContent: t })));
  $('#problems-card').hidden = state.problems.length === 0;

  const opening = !E.opened;  // the first state this page shows
  E.opened = true;
  if (state.conflict) {
    banner(`${state.file} changed on disk while this page has unsaved edits.`,
      ['Load the file from disk', () => sendEdit('resolve', { take: 'disk' })],
      // A save asked for while the conflict stood was the question answered here: it goes on.
      ['Keep my edits', () => sendEdit('resolve', { take: 'page' }, undefined, (after) => {
        if (state.needsOverwrite || after.needsOverwrite) sendEdit('save', {});
      })]);
  } else if (state.otherEditor && E.on && !E.watching) {
    othersEditing(E.holder ? 'Another page took over editing this panel.' : 'Another page is editing this panel.');
    E.holder = false;
  } else if (state.needsOverwrite) {
    banner(`${state.file} changed on disk since it was loaded. Save over those changes? (What is there now is kept as a backup.)`,
      ['Save over them', () => sendEdit('save', { overwrite: true })],
      ['Cancel', () => { $('#edit-banner').hidden = true; }]);
  } else if (opening && state.dirty) {
    showPending(state);
  } else if (!E.pending) {
    $('#edit-banner').hidden = true;
  }
  if (E.selected && !selectedLine()) E.selected = null;
  showNewGauges(state.selectNew || []);
  showSelected();
  drawLayers();
}

// The gauges of the last install (serve --select-new): the page opens in edit mode with the first
// selected, and each is a click away in the side panel.
function showNewGauges(gauges) {
  const list = $('#new-gauges');
  list.hidden = gauges.length === 0;
  const entries = gauges.map(({ window: number, gauge }) => {
    const line = lineOf(number, gauge);
    const name = line ? `${line.key} ${line.name}` : `gauge${String(gauge).padStart(2, '0')}`;
    const a = el('button', { type: 'button', className: 'link', textContent: name, title: `[Window${String(number).padStart(2, '0')}]` });
    a.addEventListener('click', () => select({ window: number, gauge }));
    return a;
  });
  list.replaceChildren('New from install: ', ...entries.flatMap((a, i) => (i ? [', ', a] : [a])));
  if (!E.selectedNew && gauges.length) {
    E.selectedNew = true;
    select({ window: gauges[0].window, gauge: gauges[0].gauge });
    if (!E.on) setEditMode(true);
  }
}

function banner(text, a, b, preformatted = false) {
  $('#edit-banner-text').textContent = text;
  $('#edit-banner-text').style.whiteSpace = preformatted ? 'pre-wrap' : '';
  for (const [button, [label, act]] of [[$('#banner-a'), a], [$('#banner-b'), b]]) {
    button.textContent = label;
    button.onclick = () => { $('#edit-banner').hidden = true; act(); };
  }
  $('#edit-banner').hidden = false;
}

// A page that opens on edits the bench holds unsaved (made on a page closed since, or kept from
// the last run) says so and lists them before anything can save them.
async function showPending(state) {
  E.pending = true;
  let c;
  try {
    c = await getJson('/api/edit/changes');
  } catch (e) {
    c = { unsaved: '' };
  }
  const done = () => { E.pending = false; };
  banner(`This panel has unsaved edits made before this page opened${state.notice ? ` (${state.notice})` : ''}. ` +
         `Save writes them to ${state.file}:\n${c.unsaved}`,
    ['Keep them', done],
    ['Drop them', () => { done(); sendEdit('resolve', { take: 'disk' }); }], true);
}

// The lines the page changes against panel.cfg as opened, and the way back to that file.
async function showChanges() {
  let c;
  try {
    c = await getJson('/api/edit/changes');
  } catch (e) {
    return;
  }
  const kept = c.backup ? ` (kept as ${c.backup})` : '';
  banner(c.diff ? `Changes against ${c.file} as opened${kept}:\n${c.diff}` : `No changes against ${c.file} as opened${kept}.`,
    ['Revert to the file as opened', () => sendEdit('revert', {})],
    ['Close', () => {}], true);
}

// ---- Selection --------------------------------------------------------------------------------

// The gauge the edits act on. Everything that changes it goes through select, so that whatever
// the side panel's fields hold belongs to the gauge they were filled for: a field being typed in
// gives its value to that gauge and loses the focus before another gauge is shown, and keys go to
// the panel again.
function select(target) {
  releaseFields();
  E.selected = target ? { window: target.window, gauge: target.gauge } : null;
  if (target) E.window = target.window;
  showSelected();
  drawLayers();
}
function selected() { return E.selected; }
function clearSelection() { select(null); }
function isSelected(windowNumber, gaugeNumber) {
  const s = selected();
  return !!s && s.window === windowNumber && s.gauge === gaugeNumber;
}

function releaseFields() {
  const active = document.activeElement;
  if (active && active !== document.body && active.closest && active.closest('#edit-card')) active.blur();
}

// The edit state's entry for a gauge line, and the panel's placement drawn from it.
function lineOf(windowNumber, gaugeNumber) {
  const wl = E.state && E.state.windows.find((w) => w.number === windowNumber);
  return wl ? wl.gauges.find((g) => g.number === gaugeNumber) : null;
}
function selectedLine() { return E.selected && lineOf(E.selected.window, E.selected.gauge); }
function placementOf(info, line) { return info.gauges.find((g) => g.line === line.line); }
function windowByNumber(number) { return S.windows.find((w) => w && w.info.number === number); }

function showSelected() {
  const line = selectedLine();
  const w = line && windowByNumber(E.selected.window);
  const g = w && placementOf(w.info, line);
  $('#gauge-none').hidden = !!g;
  $('#gauge-facts').hidden = !g;
  $('#remove').disabled = !g;
  showTargetWindow();
  for (const hook of pageHooks.edit) hook();
  if (!g) {
    E.fieldsFor = null;
    return;
  }
  // The line as the file has it: trailing fields it leaves out stay out.
  const tail = [line.w ?? '', line.h ?? '', line.parameter];
  while (tail.length && tail[tail.length - 1] === '') tail.pop();
  const fields = [line.name, line.x, line.y, ...tail];
  $('#gauge-line').textContent = `${line.key}=${fields.join(', ')}`;
  $('#gauge-where').textContent = `${E.state.file}:${line.line}` + (g.module ? `  ·  ${g.module}.gau` : '  ·  not loaded') +
    (outside(g, w.info) ? '  ·  wholly outside its window' : '');
  $('#gauge-where').classList.toggle('error', outside(g, w.info));
  // Fields of another gauge are all written; the gauge's own keep what is being typed.
  const same = E.fieldsFor && E.fieldsFor.window === E.selected.window && E.fieldsFor.gauge === E.selected.gauge;
  E.fieldsFor = { window: E.selected.window, gauge: E.selected.gauge };
  const box = { x: g.x, y: g.y, w: g.w, h: g.h };
  for (const k of ['x', 'y', 'w', 'h']) {
    const input = $(`#box-${k}`);
    if (!same || document.activeElement !== input) input.value = String(box[k]);
  }
  // The line's gauge: any of the catalogue, or the name it has when the catalogue lacks it.
  const names = $('#gauge-name');
  const offered = E.modules.filter((m) => m.line).map((m) => m.line);
  if (!offered.includes(line.name)) offered.unshift(line.name);
  if (!same || document.activeElement !== names || names.options.length !== offered.length) {
    names.replaceChildren(...offered.map((name) => el('option', { value: name, textContent: name })));
    names.value = line.name;
  }
  const parameter = $('#gauge-param');
  if (!same || document.activeElement !== parameter) parameter.value = line.parameter;
}

// The line's gauge and parameter from the fields, for the gauge they were filled for.
function lineFromInputs() {
  const f = E.fieldsFor;
  const line = f && lineOf(f.window, f.gauge);
  if (!line) return;
  const name = $('#gauge-name').value, parameter = $('#gauge-param').value.trim();
  if (name === line.name && parameter === line.parameter) return;
  sendEdit('gauge', { window: f.window, gauge: f.gauge, name, parameter });
}

// ---- Edit layers ------------------------------------------------------------------------------

const pct = (v, total) => `${(100 * v / total).toFixed(4)}%`;

// A box no pixel of which is on its window, as the panel's loader tells it.
const outside = (b, info) => b.x >= info.width || b.y >= info.height || b.x + b.w <= 0 || b.y + b.h <= 0;

// A gauge's box on the layer is never smaller than this many CSS pixels either way (grown about
// its middle), so that a gauge sized down to a pixel can still be seen, selected and dragged.
const MIN_TARGET_CSS = 12;

function targetOf(w, b) {
  const r = w.canvas.getBoundingClientRect();
  const min = MIN_TARGET_CSS * (r.width > 0 ? w.info.width / r.width : 1);
  const tw = Math.max(b.w, min), th = Math.max(b.h, min);
  return { x: b.x + (b.w - tw) / 2, y: b.y + (b.h - th) / 2, w: tw, h: th };
}

// The window Add puts gauges into is marked on the page.
function showTargetWindow() {
  for (const { w } of E.layers.values()) {
    const card = w.canvas.closest('.window');
    if (card) card.classList.toggle('target', w.info.number === E.window);
  }
}

function addLayer(w, stage) {
  const layer = el('div', { className: 'edit-layer', hidden: !E.on });
  layer.dataset.window = String(w.index);
  stage.append(layer);
  E.layers.set(w.index, { layer, w });
  layer.addEventListener('pointerdown', (e) => pointerDown(w, layer, e));
  layer.addEventListener('pointermove', (e) => pointerMove(w, layer, e));
  layer.addEventListener('pointerup', (e) => pointerUp(w, layer, e));
  layer.addEventListener('pointercancel', (e) => pointerUp(w, layer, e));
  drawLayer(w, layer);
}

function drawLayers() {
  for (const { layer, w } of E.layers.values()) drawLayer(w, layer);
}

function drawLayer(w, layer) {
  const { info } = w;
  layer.replaceChildren();
  const wl = E.state && E.state.windows.find((x) => x.number === info.number);
  if (!wl) return;
  for (const line of wl.gauges) {
    const g = placementOf(info, line);
    if (!g) continue;
    const selected = isSelected(info.number, line.number);
    const dragging = selected && E.drag && E.drag.w === w;
    const b = targetOf(w, dragging ? E.drag.box : g);
    const box = el('div', { className: 'edit-box' + (selected ? ' selected' : '') + (g.module ? '' : ' failed') },
      el('span', { textContent: `${line.key} ${g.gaugeName || g.name}` }));
    box.dataset.gauge = String(line.number);
    box.dataset.line = String(line.line);
    Object.assign(box.style, { left: pct(b.x, info.width), top: pct(b.y, info.height),
                               width: pct(b.w, info.width), height: pct(b.h, info.height) });
    if (selected) {
      for (const corner of ['nw', 'ne', 'sw', 'se']) {
        const handle = el('i', { className: `handle ${corner}` });
        handle.dataset.corner = corner;
        box.append(handle);
      }
    }
    layer.append(box);
  }
  decorateLayer(w, layer);
}

// The gauge whose box holds the window pixel, topmost (last listed) first.
function boxAt(w, p) {
  const wl = E.state && E.state.windows.find((x) => x.number === w.info.number);
  if (!wl) return null;
  for (let i = wl.gauges.length - 1; i >= 0; --i) {
    const line = wl.gauges[i];
    const g = placementOf(w.info, line);
    const t = g && targetOf(w, g);
    if (t && p.x >= t.x && p.y >= t.y && p.x < t.x + t.w && p.y < t.y + t.h) return { line, g };
  }
  return null;
}

let dragCount = 0;
function pointerDown(w, layer, e) {
  if (e.button !== 0) return;
  e.preventDefault();
  const p = windowPixel(w.canvas, e);
  const corner = e.target.dataset && e.target.dataset.corner;
  let line, g;
  if (corner) {
    line = selectedLine();
    g = line && placementOf(w.info, line);
  } else {
    const hit = boxAt(w, p);
    if (hit) ({ line, g } = hit);
  }
  E.window = w.info.number;
  if (!line || !g) {
    clearSelection();
    return;
  }
  layer.setPointerCapture(e.pointerId);
  E.drag = { w, corner, start: p, from: { x: g.x, y: g.y, w: g.w, h: g.h }, box: { x: g.x, y: g.y, w: g.w, h: g.h },
             token: Date.now() * 16 + (++dragCount % 16), moved: false };
  select({ window: w.info.number, gauge: line.number });
}

// The box a drag gives: moved by the pointer's travel, or resized from the corner held, the
// opposite corner staying where it is.
function draggedBox(d, p, free) {
  const dx = p.x - d.start.x, dy = p.y - d.start.y;
  const f = d.from;
  if (!d.corner) return { x: f.x + dx, y: f.y + dy, w: f.w, h: f.h };
  const west = d.corner.includes('w'), north = d.corner.includes('n');
  let w = Math.max(1, f.w + (west ? -dx : dx));
  let h = Math.max(1, f.h + (north ? -dy : dy));
  if (!free) {
    // Keep the proportions: the pointer's larger relative change decides the scale.
    const scale = Math.max(w / f.w, h / f.h);
    w = Math.max(1, Math.round(f.w * scale));
    h = Math.max(1, Math.round(f.h * scale));
  }
  return { x: west ? f.x + f.w - w : f.x, y: north ? f.y + f.h - h : f.y, w, h };
}

function pointerMove(w, layer, e) {
  const p = windowPixel(w.canvas, e);
  const d = E.drag;
  if (!d || d.w !== w) {
    const hit = boxAt(w, p);
    w.foot.textContent = `(${p.x}, ${p.y})` + (hit ? `   ${hit.line.key} ${hit.g.gaugeName || hit.g.name}` : '');
    return;
  }
  const box = snapDragged(w, d, draggedBox(d, p, e.shiftKey), e);
  if (box.x === d.box.x && box.y === d.box.y && box.w === d.box.w && box.h === d.box.h) return;
  d.box = box;
  d.moved = true;
  w.foot.textContent = `x ${box.x}  y ${box.y}  w ${box.w}  h ${box.h}` +
    (outside(box, w.info) ? `   wholly outside the window (${w.info.width} × ${w.info.height}): nothing of the gauge shows` : '');
  w.foot.classList.toggle('error', outside(box, w.info));
  drawLayer(w, layer);
  sendBox(d.token, box, !!d.corner);
}

function pointerUp(w, layer, e) {
  const d = E.drag;
  if (!d || d.w !== w) return;
  E.drag = null;
  if (layer.hasPointerCapture(e.pointerId)) layer.releasePointerCapture(e.pointerId);
  w.foot.textContent = '\u00a0';  // the box itself is in the side panel
  w.foot.classList.remove('error');
  drawLayer(w, layer);
}

function sendBox(token, box, sized) {
  const s = E.selected;
  if (!s) return;
  const body = { window: s.window, gauge: s.gauge, x: box.x, y: box.y, drag: token };
  if (sized) Object.assign(body, { w: box.w, h: box.h });
  sendEdit('box', body, token);
}

function nudge(dx, dy) {
  const line = selectedLine();
  const w = line && windowByNumber(E.selected.window);
  const g = w && placementOf(w.info, line);
  if (!g) return;
  sendEdit('box', { window: E.selected.window, gauge: E.selected.gauge, x: g.x + dx, y: g.y + dy });
  // Shown at once; the bench's answer follows.
  g.x += dx;
  g.y += dy;
  showSelected();
  drawLayers();
}

// ---- Controls ---------------------------------------------------------------------------------

function setEditMode(on) {
  E.on = on;
  document.body.classList.toggle('editing', on);
  $('#edit-toggle').setAttribute('aria-pressed', on ? 'true' : 'false');
  $('#edit-toggle').textContent = on ? 'Done editing' : 'Edit';
  for (const id of ['#undo', '#redo', '#save', '#changes']) $(id).hidden = !on;
  $('#edit-card').hidden = !on;
  $('#variables').hidden = on;
  for (const { layer } of E.layers.values()) layer.hidden = !on;
  if (on) loadModules();
  clearInterval(E.beat);
  if (on) {
    claim(false);
    E.beat = setInterval(() => { if (E.holder) claim(false); }, BEAT_MS);
  } else if (E.holder) {
    E.holder = false;
    editPost('release', {}).catch(() => {});
  }
  for (const hook of pageHooks.editMode) hook(on);
}

async function loadModules() {
  try {
    E.modules = await getJson('/api/edit/modules');
  } catch (e) {
    return;
  }
  const select = $('#add-module');
  const chosen = select.value;
  select.replaceChildren(...E.modules.filter((m) => m.gauge).map((m) =>
    el('option', { value: m.file, textContent: `${m.gauge} — ${m.file}`, title: m.line })));
  if (chosen) select.value = chosen;
  showSelected();  // the line's gauge is chosen from the same list
}

// The window gauges are added to: the one last clicked (empty or not), else the first.
function addTarget() {
  return (E.window !== null && windowByNumber(E.window)) || S.windows.find(Boolean);
}

// Where the next gauge goes: right of the last one added to the window while it is still there
// (below the row when the window ends), else where the window's visible part is centred.
const ADD_GAP = 8;
function addSpot(target) {
  const { info } = target;
  const last = E.lastAdd && E.lastAdd.window === info.number && lineOf(info.number, E.lastAdd.gauge);
  const g = last && placementOf(info, last);
  if (g) {
    if (g.x + g.w + ADD_GAP + Math.min(g.w, 40) <= info.width) return { x: g.x + g.w + ADD_GAP, y: g.y };
    return { x: 0, y: Math.min(g.y + g.h + ADD_GAP, Math.max(0, info.height - 1)) };
  }
  const scroll = target.canvas.closest('.stage-scroll');
  const r = target.canvas.getBoundingClientRect(), v = scroll.getBoundingClientRect();
  const cx = (Math.max(r.left, v.left) + Math.min(r.right, v.right)) / 2;
  const cy = (Math.max(r.top, v.top) + Math.min(r.bottom, v.bottom)) / 2;
  const p = windowPixel(target.canvas, { clientX: cx, clientY: cy });
  return { x: Math.max(0, p.x - 40), y: Math.max(0, p.y - 40) };
}

function addGauge(file) {
  const target = addTarget();
  if (!target) return;
  const number = target.info.number;
  const before = new Set(((E.state && E.state.windows.find((x) => x.number === number)) || { gauges: [] }).gauges.map((g) => g.number));
  // The spot is worked out when the add is sent, once the adds before it are on the page.
  sendEdit('add', () => {
    const t = windowByNumber(number);
    return t && { window: number, file, ...addSpot(t) };
  }, undefined, async (state) => {
    const wl = state.windows.find((x) => x.number === number);
    const added = wl && wl.gauges.find((g) => !before.has(g.number));
    if (!added) return;
    // The new gauge's box (its module gives the size) before the next add is placed.
    try {
      applyPanel(await getJson('/api/panel'));
    } catch (e) { /* the feed's layout brings it */ }
    E.lastAdd = { window: number, gauge: added.number };
    select({ window: number, gauge: added.number });
  });
}

// The fields' box, for the gauge they were filled for.
function boxFromInputs() {
  const f = E.fieldsFor;
  const line = f && lineOf(f.window, f.gauge);
  const w = line && windowByNumber(f.window);
  const g = w && placementOf(w.info, line);
  if (!g) return;
  const v = (k) => Number($(`#box-${k}`).value);
  const box = { x: v('x'), y: v('y'), w: v('w'), h: v('h') };
  const l = E.state.limits;
  const bad = ['x', 'y', 'w', 'h'].find((k) => {
    const [min, max] = k === 'x' || k === 'y' ? [l.minCoordinate, l.maxCoordinate] : [l.minSize, l.maxSize];
    return !Number.isInteger(box[k]) || box[k] < min || box[k] > max;
  });
  if (bad) {
    // A box the bench would not read back is not sent; the field says why.
    const [min, max] = bad === 'x' || bad === 'y' ? [l.minCoordinate, l.maxCoordinate] : [l.minSize, l.maxSize];
    $('#edit-notice').textContent = `${bad} is a whole number from ${min} to ${max}`;
    $('#edit-notice').className = 'error';
    return;
  }
  const body = { window: f.window, gauge: f.gauge, x: box.x, y: box.y };
  if (box.w !== g.w || box.h !== g.h) Object.assign(body, { w: box.w, h: box.h });
  sendEdit('box', body);
}

function removeSelected() {
  const s = selected();
  if (!s) return;
  sendEdit('remove', { window: s.window, gauge: s.gauge });
  clearSelection();
}

function wireEditControls() {
  $('#edit-toggle').addEventListener('click', () => setEditMode(!E.on));
  $('#undo').addEventListener('click', () => sendEdit('undo', {}));
  $('#redo').addEventListener('click', () => sendEdit('redo', {}));
  $('#save').addEventListener('click', () => sendEdit('save', {}));
  $('#save').after(el('button', { id: 'changes', type: 'button', textContent: 'Changes', hidden: true,
    title: 'the lines changed against the file as opened, and Revert to it', onclick: showChanges }));
  $('#remove').addEventListener('click', removeSelected);
  $('#add').addEventListener('submit', (e) => {
    e.preventDefault();
    if ($('#add-module').value) addGauge($('#add-module').value);
    releaseFields();  // arrows and Delete go to the selection again
  });
  // A module picked from the list: the keys go back to the panel.
  $('#add-module').addEventListener('change', releaseFields);
  for (const k of ['x', 'y', 'w', 'h']) $(`#box-${k}`).addEventListener('change', boxFromInputs);
  $('#gauge-name').addEventListener('change', lineFromInputs);
  $('#gauge-param').addEventListener('change', lineFromInputs);

  document.addEventListener('keydown', (e) => {
    const typing = e.target.closest && e.target.closest('input, select, textarea');
    if (typing) {
      // Escape leaves a field of the side panel: the keys go to the panel again.
      if (e.key === 'Escape' && typing.closest('#edit-card, #windows-card')) {
        typing.blur();
        showSelected();
        e.preventDefault();
      }
      return;
    }
    const ctrl = e.ctrlKey || e.metaKey;
    if (!ctrl && !e.altKey && (e.key === 'e' || e.key === 'E') && !e.repeat) {
      setEditMode(!E.on);
      e.preventDefault();
      return;
    }
    if (!E.on) return;
    const step = e.shiftKey ? 10 : 1;
    const arrows = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (arrows[e.key] && E.selected && !ctrl) {
      nudge(...arrows[e.key]);
    } else if (ctrl && e.key.toLowerCase() === 'z') {
      sendEdit(e.shiftKey ? 'redo' : 'undo', {});
    } else if (ctrl && e.key.toLowerCase() === 'y') {
      sendEdit('redo', {});
    } else if (ctrl && e.key.toLowerCase() === 's') {
      sendEdit('save', {});
    } else if (e.key === 'Delete' && E.selected) {
      removeSelected();
    } else if (e.key === 'Escape') {
      clearSelection();
    } else {
      return;
    }
    e.preventDefault();
  });
  // Leaving the page with unsaved edits asks first; a page that goes gives the panel up.
  window.addEventListener('beforeunload', (e) => {
    if (E.state && E.state.dirty) e.preventDefault();
  });
  window.addEventListener('pagehide', () => {
    if (E.holder) navigator.sendBeacon(`/api/edit/release?page=${encodeURIComponent(PAGE_ID)}`);
  });
}

pageHooks.window.push(addLayer);
pageHooks.state.push((state) => {
  if (state.layout !== undefined && state.layout !== E.layout) {
    E.layout = state.layout;
    refreshLayout();
  }
});
wireEditControls();
