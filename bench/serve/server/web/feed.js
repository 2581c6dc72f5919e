'use strict';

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
