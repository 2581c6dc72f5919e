// The live panel page: draws the windows the bench reports, sends the pointer's gestures to the
// gauges, keeps the event log and the host variables in step with the bench.
'use strict';

const $ = (selector, root = document) => root.querySelector(selector);
const el = (tag, props = {}, ...children) => {
  const node = Object.assign(document.createElement(tag), props);
  for (const child of children) node.append(child);
  return node;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const hex = (id) => '0x' + id.toString(16).toUpperCase();

// Host variables the side panel offers, by group.
const SLIDERS = [
  { group: 'Engines', rows: [
    { name: 'Manifold 1', id: 0x98, min: 0, max: 68000 },
    { name: 'Manifold 2', id: 0xBB, min: 0, max: 68000 },
    { name: 'RPM 1', id: 0x88, min: 0, max: 24000 },
    { name: 'RPM 2', id: 0xAB, min: 0, max: 24000 },
  ] },
  { group: 'Levers', rows: [
    { name: 'Throttle 1', id: 0x80, min: -4096, max: 16384 },
    { name: 'Throttle 2', id: 0xA3, min: -4096, max: 16384 },
    { name: 'Propeller 1', id: 0x81, min: 0, max: 16384 },
    { name: 'Propeller 2', id: 0xA4, min: 0, max: 16384 },
    { name: 'Mixture 1', id: 0x82, min: 0, max: 16384 },
    { name: 'Mixture 2', id: 0xA5, min: 0, max: 16384 },
  ] },
];
const CHOICES = [
  { name: 'Marker', id: 0x162, options: [[0, 'none'], [1, '1 O'], [2, '2 A'], [3, '3 I']],
    titles: ['no beacon', 'outer marker', 'middle marker', 'inner marker'] },
  { name: 'Autopilot', id: 0x67, options: [[0, 'off'], [1, 'on']], titles: ['0', '1'] },
];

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

// ---- The live feed: state and pictures as soon as the bench has them -----------------------

// One long answer carries every change (see the bench's stream.h); it is read to the end and
// opened again after a failure. Reading never waits for a picture: each frame's parts start
// decoding as soon as they arrive, and frames go on the canvases in order, at the screen's own
// frames (see paintFrames).
let feedAbort = null;
let feedNumber = 0;  // frames of an older feed are not drawn
async function feedLoop() {
  for (;;) {
    const abort = new AbortController();
    feedAbort = abort;
    const feed = ++feedNumber;
    dropFrames();
    try {
      const response = await fetch(`/api/stream?events=${S.nextEvent}`, { signal: abort.signal });
      if (!response.ok || !response.body) throw new Error(`${response.status} ${response.statusText}`);
      setLink(true);
      await readFeed(response.body.getReader(), abort.signal, feed);
      throw new Error('the feed ended');
    } catch (e) {
      if (abort.signal.aborted) continue;  // restartFeed: open the next one at once
      setLink(false, e.message);
      await sleep(1000);
    }
  }
}

// The feed sends each window only what changed since the pictures it sent before: windows built
// anew (blank canvases) need a new feed, which starts with every window whole.
function restartFeed() {
  if (feedAbort) feedAbort.abort();
}

const FEED_STATE = 1, FEED_PICTURE = 2;
const utf8 = new TextDecoder();
async function readFeed(reader, signal, feed) {
  let pending = new Uint8Array(0);
  let round = 0;  // each of the bench's sends starts with the state, then the frames of that moment
  for (;;) {
    const { value, done } = await reader.read();
    if (done || signal.aborted) return;
    if (pending.length === 0) {
      pending = value;
    } else {
      const joined = new Uint8Array(pending.length + value.length);
      joined.set(pending);
      joined.set(value, pending.length);
      pending = joined;
    }
    let at = 0;
    while (pending.length - at >= 8) {
      const head = new DataView(pending.buffer, pending.byteOffset + at, 8);
      const kind = head.getUint32(0, true), length = head.getUint32(4, true);
      if (pending.length - at - 8 < length) break;
      const body = pending.subarray(at + 8, at + 8 + length);
      at += 8 + length;
      if (signal.aborted) return;  // the rest was meant for windows no longer on the page
      if (kind === FEED_STATE) {
        ++round;
        apply(JSON.parse(utf8.decode(body)));
      } else if (kind === FEED_PICTURE) {
        takeFrame(body, feed, round);
      }
    }
    pending = pending.subarray(at);
  }
}

function setLink(live, why) {
  $('#link').className = 'dot ' + (live ? 'live' : 'down');
  $('#link-text').textContent = live ? 'live' : `no connection${why ? ' (' + why + ')' : ''}`;
}

function apply(state) {
  S.version = state.version;
  if (state.nextEvent < S.nextEvent) clearLogView();  // the bench started over
  for (const e of state.events) if (e.number >= S.nextEvent) addEvent(e, S.primed);
  S.nextEvent = state.nextEvent;
  trimLog(state.firstEvent);
  S.variables = state.variables;
  S.stats = state.stats;
  showFigures();
  if (state.warnings !== S.warnings) {
    S.warnings = state.warnings;
    if (S.primed) refreshWarnings();
  }
  $('#fault').textContent = state.error || '';
  showRate(state.rate);
  S.primed = true;
  for (const hook of pageHooks.state) hook(state);
}

// The side panel's values and the bench's costs follow the state at most ten times a second:
// read by people, they need not cost the page's thread work at every frame of a busy panel.
const FIGURES_EVERY_MS = 100;
let figuresShownAt = -Infinity, figuresTimer = 0;
function showFigures() {
  if (figuresTimer) return;
  const wait = figuresShownAt + FIGURES_EVERY_MS - performance.now();
  if (wait > 0) {
    figuresTimer = setTimeout(() => { figuresTimer = 0; showFigures(); }, wait);
    return;
  }
  figuresShownAt = performance.now();
  for (const [id, control] of S.controls) control.update(S.variables[hex(id)]);
  const c = S.stats;
  $('#costs').textContent = `bench: update ${c.updateMs.toFixed(1)} · draw ${c.drawMs.toFixed(1)} · ` +
    `png ${c.encodeMs.toFixed(1)} ms (${(c.pngBytes / 1024).toFixed(0)} KiB)`;
}

// ---- Frames: decoded as they come, drawn in order at the screen's frames --------------------

// A frame message: six u32 (window, frame number, whole, whole width, whole height, parts), then
// for each part six u32 (x, y, width, height, format, length) and the bytes: a PNG (format 0),
// decoded off the page's thread, or bare RGBA rows (format 1), put on the canvas as they are.
// { feed, round, index, number, whole, width, height, parts: [{ x, y, bitmap, pixels }], ready, failed }
const frameQueue = [];
function takeFrame(body, feed, round) {
  const view = new DataView(body.buffer, body.byteOffset, body.length);
  const word = (at) => view.getUint32(at, true);
  const frame = { feed, round, index: word(0), number: word(4), whole: word(8) === 1, width: word(12), height: word(16),
                  parts: [], ready: false, failed: false };
  const count = word(20);
  const decodes = [];
  let at = 24;
  for (let i = 0; i < count; ++i) {
    const part = { x: word(at), y: word(at + 4), bitmap: null, pixels: null };
    const width = word(at + 8), height = word(at + 12), format = word(at + 16), length = word(at + 20);
    const bytes = body.slice(at + 24, at + 24 + length);  // a copy: the feed's buffer is reused
    at += 24 + length;
    frame.parts.push(part);
    if (format === 1) {
      try {
        part.pixels = new ImageData(new Uint8ClampedArray(bytes.buffer), width, height);
      } catch (e) {
        frame.failed = true;
      }
    } else {
      decodes.push(createImageBitmap(new Blob([bytes], { type: 'image/png' })).then((bitmap) => { part.bitmap = bitmap; }));
    }
  }
  frameQueue.push(frame);
  Promise.all(decodes).catch(() => { frame.failed = true; }).finally(() => {
    frame.ready = true;
    // Nothing waiting for the screen's next frame: on the canvas at once (painted with that
    // frame all the same); else in turn at the screen's next frame.
    if (paintWanted) return;
    drawFrames();
    wantPaint();
  });
}

function dropFrames() {
  for (const frame of frameQueue.splice(0)) for (const part of frame.parts) if (part.bitmap) part.bitmap.close();
}

let paintWanted = false;
function wantPaint() {
  if (paintWanted) return;
  paintWanted = true;
  requestAnimationFrame(screenFrame);
}

// At each frame of the screen: count it if it shows new pictures, then draw the next ones.
function screenFrame() {
  paintWanted = false;
  drawFrames();
  if (drawnWindows.size) {
    const drawn = drawnWindows;
    drawnWindows = new Set();
    S.framesPainted++;
    afterPaint(() => { for (const w of drawn) clickShown(w); });
  }
  if (frameQueue.length && frameQueue[0].ready) wantPaint();
}

// The decoded frames at the head of the queue go on the canvases. When the frames of two or more
// of the bench's moments are ready at once, the newest moment waits for the screen's next frame:
// the bench's ticks and the screen's frames do not beat in step, and a picture held back by a
// frame is shown rather than painted over unseen.
let drawnWindows = new Set();  // since the screen's last frame
function drawFrames() {
  let ready = 0, rounds = 0;
  while (ready < frameQueue.length && frameQueue[ready].ready) {
    if (ready === 0 || frameQueue[ready].round !== frameQueue[ready - 1].round) ++rounds;
    ++ready;
  }
  // A moment whose frames are not all decoded waits whole; so does the newest of several.
  const dropLastRound = () => {
    const last = frameQueue[ready - 1].round;
    while (ready > 0 && frameQueue[ready - 1].round === last) --ready;
    --rounds;
  };
  if (ready > 0 && ready < frameQueue.length && frameQueue[ready].round === frameQueue[ready - 1].round) dropLastRound();
  if (rounds > 1) dropLastRound();
  for (const frame of frameQueue.splice(0, ready)) {
    const w = S.windows[frame.index];
    if (frame.feed === feedNumber && w && !frame.failed) {
      drawFrame(w, frame);
      drawnWindows.add(w);
    } else if (frame.feed === feedNumber && frame.failed) {
      restartFeed();  // a part that cannot be drawn: the canvas needs the whole picture again
    }
    for (const part of frame.parts) if (part.bitmap) part.bitmap.close();
  }
}

function drawFrame(w, frame) {
  if (frame.whole && (w.canvas.width !== frame.width || w.canvas.height !== frame.height)) {
    w.canvas.width = frame.width;
    w.canvas.height = frame.height;
  }
  for (const part of frame.parts) {
    if (part.pixels) w.ctx.putImageData(part.pixels, part.x, part.y);
    else w.ctx.drawImage(part.bitmap, part.x, part.y);
  }
  w.shown = frame.number;
  w.canvas.dataset.frame = String(frame.number);
  S.framesDrawn++;
}

// Runs `then` once the browser has painted the frame being made now.
function afterPaint(then) {
  const channel = new MessageChannel();
  channel.port1.onmessage = then;
  channel.port2.postMessage(null);
}

// ---- Click latency: from a press or release to the first painted frame that shows it -------

const waitingClicks = [];  // { w, frame, since }: gestures whose picture is not on the canvas yet
function clickAnswered(w, since, framesBefore, answer) {
  const frame = answer.frames && answer.frames[w.index];
  if (!frame || frame <= framesBefore) return;  // the gesture changed nothing on this window
  waitingClicks.push({ w, frame, since });
  // The picture came before the answer: once it is painted (it may be already).
  if (w.shown >= frame && !drawnWindows.has(w)) clickShown(w);
}
function clickShown(w) {
  for (let i = waitingClicks.length - 1; i >= 0; --i) {
    const c = waitingClicks[i];
    if (c.w !== w || w.shown < c.frame) continue;
    waitingClicks.splice(i, 1);
    S.clickLatencies.push(performance.now() - c.since);
    if (S.clickLatencies.length > 100) S.clickLatencies.shift();
    const sorted = S.clickLatencies.slice().sort((a, b) => a - b);
    $('#click-time').textContent = `click ${sorted[sorted.length >> 1].toFixed(0)} ms`;
  }
}

// ---- Update rate: the simulator's own, or a picture for every frame the screen shows -------

const RATES = [[60, 'fastest (60/s)'], [18, 'simulator (18/s)']];
function buildRateChoice() {
  const choice = el('select', { id: 'rate', title: 'gauge updates per second while anything changes' },
    ...RATES.map(([value, text]) => el('option', { value: String(value), textContent: text })));
  choice.addEventListener('change', async () => {
    try {
      await getJson(`/api/rate?ticks=${choice.value}`, { method: 'POST' });
    } catch (e) { /* the feed shows the rate in force */ }
  });
  $('#status').append(el('span', { className: 'sep' }), el('label', {}, 'rate ', choice),
    el('span', { className: 'sep' }), el('span', { id: 'click-time', title: 'median time from a press to its picture' }));
}
function showRate(rate) {
  const choice = $('#rate');
  if (choice && rate && document.activeElement !== choice && choice.value !== String(rate)) {
    if (!RATES.some(([value]) => value === rate)) choice.append(el('option', { value: String(rate), textContent: `${rate}/s` }));
    choice.value = String(rate);
  }
}

// ---- Windows ------------------------------------------------------------------------------

// The facts of a window's header: its number, size, ident, gauge count, and whether the panel
// opens with it hidden.
function windowFacts(info) {
  return `window ${String(info.number).padStart(2, '0')} · ${info.width}×${info.height}` +
    (info.ident ? ` · ident ${info.ident}` : '') + ` · ${info.gauges.length} gauge${info.gauges.length === 1 ? '' : 's'}` +
    (info.visible ? '' : ' · hidden at start');
}

// Every window, hidden ones too (pop-ups and upper panels are laid out like the rest); the
// windows hidden at start stay out of view until edit mode shows them.
function buildWindows(panel) {
  const host = $('#windows');
  $('#no-windows').hidden = panel.windows.some((w) => w.visible);
  for (const info of panel.windows) {
    const canvas = el('canvas', { width: info.width, height: info.height });
    canvas.dataset.window = String(info.index);
    const overlay = el('div', { className: 'overlay', hidden: true });
    const stage = el('div', { className: 'stage' }, canvas, overlay);
    const zoom = el('select', { title: 'size on the page' },
      ...[['fit', 'fit'], ['0.5', '50%'], ['1', '100%'], ['1.5', '150%'], ['2', '200%']]
        .map(([value, text]) => el('option', { value, textContent: text })));
    const boxes = el('input', { type: 'checkbox' });
    const foot = el('div', { className: 'window-foot' }, '\u00a0');
    const card = el('article', { className: 'window' + (info.visible ? '' : ' hidden-at-start') },
      el('div', { className: 'window-head' },
        el('span', { className: 'title', textContent: info.title || `Window ${info.number}` }),
        el('span', { className: 'facts', textContent: windowFacts(info) }),
        el('label', {}, boxes, 'gauge boxes'),
        el('label', {}, 'size', zoom)),
      el('div', { className: 'stage-scroll' }, stage),
      foot);
    host.append(card);
    const w = { index: info.index, info, canvas, ctx: canvas.getContext('2d'), overlay, foot,
                shown: 0, held: false };
    S.windows[info.index] = w;
    drawOverlay(w);
    const resize = () => {
      const scale = zoom.value === 'fit' ? null : Number(zoom.value);
      stage.style.width = scale ? `${Math.round(info.width * scale)}px` : '100%';
      stage.style.maxWidth = scale ? 'none' : `${info.width * 2}px`;
      canvas.classList.toggle('pixelated', scale !== null && scale > 1);
    };
    zoom.addEventListener('change', resize);
    resize();
    boxes.addEventListener('change', () => { overlay.hidden = !boxes.checked; });
    wirePointer(w);
    for (const hook of pageHooks.window) hook(w, stage);
  }
}

function drawOverlay(w) {
  const { info, overlay } = w;
  overlay.replaceChildren();
  const pct = (v, total) => `${(100 * v / total).toFixed(4)}%`;
  for (const g of info.gauges) {
    const box = el('div', { className: 'box' + (g.module ? '' : ' failed') },
      el('span', { textContent: g.module ? g.gaugeName || g.name : `${g.name} (failed)` }));
    Object.assign(box.style, { left: pct(g.x, info.width), top: pct(g.y, info.height),
                               width: pct(g.w, info.width), height: pct(g.h, info.height) });
    overlay.append(box);
    if (!g.nativeWidth || !g.nativeHeight) continue;
    for (const a of g.areas) {
      const area = el('div', { className: 'area' });
      const sx = g.w / g.nativeWidth, sy = g.h / g.nativeHeight;
      Object.assign(area.style, { left: pct(g.x + a.x * sx, info.width), top: pct(g.y + a.y * sy, info.height),
                                  width: pct(a.w * sx, info.width), height: pct(a.h * sy, info.height) });
      overlay.append(area);
    }
  }
}

// The window-background pixel under a pointer event.
function windowPixel(canvas, event) {
  const r = canvas.getBoundingClientRect();
  return {
    x: Math.floor((event.clientX - r.left) * canvas.width / r.width),
    y: Math.floor((event.clientY - r.top) * canvas.height / r.height),
  };
}

// The topmost gauge whose box holds the point, with the point in its own pixels.
function gaugeAt(info, x, y) {
  for (let i = info.gauges.length - 1; i >= 0; --i) {
    const g = info.gauges[i];
    if (x < g.x || y < g.y || x >= g.x + g.w || y >= g.y + g.h) continue;
    const gx = g.nativeWidth ? Math.floor((x - g.x) * g.nativeWidth / g.w) : x - g.x;
    const gy = g.nativeHeight ? Math.floor((y - g.y) * g.nativeHeight / g.h) : y - g.y;
    const area = g.areas.some((a) => gx >= a.x && gy >= a.y && gx < a.x + a.w && gy < a.y + a.h);
    return { g, gx, gy, area };
  }
  return null;
}

function describePoint(w, p) {
  const hit = gaugeAt(w.info, p.x, p.y);
  w.canvas.classList.toggle('over-area', !!(hit && hit.area));
  let text = `(${p.x}, ${p.y})`;
  if (hit) text += `   ${hit.g.gaugeName || hit.g.name}  (${hit.gx}, ${hit.gy})${hit.area ? '  mouse area' : ''}`;
  w.foot.textContent = text;
}

function wirePointer(w) {
  const c = w.canvas;
  c.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    c.setPointerCapture(e.pointerId);
    w.held = true;
    const p = windowPixel(c, e);
    gesture(w, 'press', p, e.timeStamp);
  });
  c.addEventListener('pointermove', (e) => {
    const p = windowPixel(c, e);
    describePoint(w, p);
    if (w.held) gesture(w, 'move', p);
  });
  const end = (e) => {
    if (!w.held) return;
    w.held = false;
    gesture(w, 'release', windowPixel(c, e), e.timeStamp);
  };
  c.addEventListener('pointerup', end);
  c.addEventListener('pointercancel', end);
  c.addEventListener('lostpointercapture', end);
  c.addEventListener('pointerleave', () => { if (!w.held) w.foot.textContent = '\u00a0'; });
}

// Gestures go to the bench one at a time, in order; moves waiting behind a request collapse
// into the newest, so a fast drag never falls behind.
const gestures = [];
let gesturesBusy = false;
function gesture(w, kind, p, since) {
  const last = gestures[gestures.length - 1];
  if (kind === 'move' && last && last.kind === 'move' && last.w === w) {
    last.p = p;
    return;
  }
  gestures.push({ w, kind, p, since, shown: w.shown });
  pumpGestures();
}
async function pumpGestures() {
  if (gesturesBusy) return;
  gesturesBusy = true;
  while (gestures.length) {
    const { w, kind, p, since, shown } = gestures.shift();
    try {
      const answer = await getJson(`/api/pointer?w=${w.index}&gesture=${kind}&x=${p.x}&y=${p.y}`, { method: 'POST' });
      if (kind === 'press' && !answer.hit) w.foot.textContent = `(${p.x}, ${p.y})   no gauge takes a press here`;
      if (kind !== 'move') clickAnswered(w, since, shown, answer);
    } catch (e) {
      w.foot.textContent = `${kind} failed: ${e.message}`;
    }
  }
  gesturesBusy = false;
}

// ---- Host variables -----------------------------------------------------------------------

const pendingSets = new Map();
let setsBusy = false;
function setVariable(id, value) {
  pendingSets.set(id, value);
  pumpSets();
}
async function pumpSets() {
  if (setsBusy) return;
  setsBusy = true;
  while (pendingSets.size) {
    const [id, value] = pendingSets.entries().next().value;
    pendingSets.delete(id);
    try {
      await getJson(`/api/set?id=${encodeURIComponent(hex(id))}&value=${encodeURIComponent(value)}`, { method: 'POST' });
    } catch (e) {
      $('#free-error').textContent = `${hex(id)}: ${e.message}`;
    }
  }
  setsBusy = false;
}

function buildControls() {
  const root = $('#controls');
  for (const { group, rows } of SLIDERS) {
    const box = el('div', { className: 'group' }, el('div', { className: 'group-title', textContent: group }));
    for (const row of rows) {
      const range = el('input', { type: 'range', min: row.min, max: row.max, step: 1, value: 0 });
      const number = el('input', { type: 'number', step: 'any', value: 0 });
      range.dataset.var = hex(row.id);
      number.dataset.var = hex(row.id);
      range.setAttribute('aria-label', `${row.name} (${hex(row.id)})`);
      number.setAttribute('aria-label', `${row.name} (${hex(row.id)}) value`);
      range.addEventListener('input', () => { number.value = range.value; setVariable(row.id, range.value); });
      number.addEventListener('change', () => {
        if (number.value === '' || !Number.isFinite(Number(number.value))) return;
        range.value = number.value;
        setVariable(row.id, number.value);
      });
      const control = {
        update(value) {
          const v = value === undefined || value === null ? 0 : value;
          if (document.activeElement !== number) number.value = String(v);
          if (!range.matches(':active')) range.value = String(v);
        },
      };
      S.controls.set(row.id, control);
      number.addEventListener('blur', () => control.update(S.variables[hex(row.id)]));
      box.append(el('div', { className: 'var-row' },
        el('label', { className: 'name' }, row.name, el('code', { textContent: hex(row.id) })), range, number));
    }
    root.append(box);
  }
  for (const choice of CHOICES) {
    const buttons = choice.options.map(([value, text], i) => {
      const b = el('button', { type: 'button', textContent: text, title: `${hex(choice.id)} = ${value}: ${choice.titles[i]}` });
      b.dataset.var = hex(choice.id);
      b.dataset.value = String(value);
      b.addEventListener('click', () => {
        buttons.forEach((other) => other.classList.toggle('on', other === b));
        setVariable(choice.id, value);
      });
      return b;
    });
    S.controls.set(choice.id, {
      update(value) {
        const v = value === undefined || value === null ? 0 : value;
        buttons.forEach((b) => b.classList.toggle('on', Number(b.dataset.value) === v));
      },
    });
    root.append(el('div', { className: 'seg-row' },
      el('span', { className: 'name' }, choice.name, ' ', el('code', { className: 'muted', textContent: hex(choice.id) })),
      el('div', { className: 'seg' }, ...buttons)));
  }
  $('#free').addEventListener('submit', (e) => {
    e.preventDefault();
    const text = $('#free-text').value;
    const m = /^\s*(0x[0-9a-f]{1,8}|\d{1,10})\s*=\s*(\S+)\s*$/i.exec(text);
    if (!m) {
      $('#free-error').textContent = 'write id = value, e.g. 0x162 = 2';
      return;
    }
    $('#free-error').textContent = '';
    setVariable(Number(m[1]), m[2]);
  });
}

// ---- Event log ------------------------------------------------------------------------------

const LOG_LIMIT = 1000;
function addEvent(e, fresh) {
  const log = $('#log');
  const stick = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const what = el('span', { className: 'what', title: e.text });
  const item = el('li', { className: e.kind + (fresh ? ' fresh' : '') },
    el('span', { className: 'num', textContent: String(e.number) }),
    el('span', { className: 'mod', textContent: e.module, title: e.module }),
    what);
  item.dataset.number = String(e.number);
  if (e.kind === 'key') {
    what.append('key ', el('b', { textContent: hex(e.id) }), ` value ${e.value}`);
    item.append(el('span'));
  } else {
    what.append('sound ', el('b', { textContent: String(e.id) }), ` · ${(e.bytes / 1024).toFixed(1)} KiB`);
    const play = el('button', { className: 'play', type: 'button', textContent: '▶', title: 'play' });
    play.addEventListener('click', () => playSound(e.number));
    item.append(play);
    if (fresh && $('#sound-on').checked) playSound(e.number);
  }
  log.append(item);
  while (log.childElementCount > LOG_LIMIT) log.firstElementChild.remove();
  if (stick) log.scrollTop = log.scrollHeight;
  updateLogCount();
}

function playSound(number) {
  const audio = new Audio(`/api/sound/${number}.wav`);
  audio.play().catch(() => { /* the browser wants a gesture first, or the entry is gone */ });
}

function trimLog(first) {
  const log = $('#log');
  while (log.firstElementChild && Number(log.firstElementChild.dataset.number) < first) log.firstElementChild.remove();
  updateLogCount();
}
function clearLogView() { $('#log').replaceChildren(); updateLogCount(); }
function updateLogCount() {
  const n = $('#log').childElementCount;
  $('#log-count').textContent = n ? `(${n})` : '';
}

// ---- Warnings, frame counter, start ---------------------------------------------------------

async function refreshWarnings() {
  try {
    showWarnings(await getJson('/api/panel'));
  } catch (e) { /* shown on the next change */ }
}
function showWarnings(panel) {
  const list = panel.warnings.slice();
  for (const w of panel.windows)
    for (const g of w.gauges) if (g.error && !list.some((t) => t.includes(g.error))) list.push(`${g.name}: ${g.error}`);
  $('#warnings').replaceChildren(...list.map((t) => el('li', { textContent: t })));
  $('#warnings-card').hidden = list.length === 0;
}

function countFrames() {
  let last = S.framesPainted;
  setInterval(() => {
    const n = S.framesPainted - last;
    last = S.framesPainted;
    $('#fps').textContent = `${n} frames/s`;
    document.body.dataset.fps = String(n);
  }, 1000);
}

async function start() {
  buildControls();
  $('#clear').addEventListener('click', async () => {
    try { await getJson('/api/clear', { method: 'POST' }); } catch (e) { /* stays */ }
  });
  for (;;) {
    try {
      S.panel = await getJson('/api/panel');
      break;
    } catch (e) {
      setLink(false, e.message);
      await sleep(1000);
    }
  }
  buildWindows(S.panel);
  showWarnings(S.panel);
  buildRateChoice();
  countFrames();
  feedLoop();
}

start();
