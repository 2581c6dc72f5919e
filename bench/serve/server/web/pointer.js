'use strict';

// ---- Pointer: gestures on a window go to the gauges under it --------------------------------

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

function showPoint(w, p) {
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
    showPoint(w, p);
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

// Gestures go to the bench one at a time, in order; moves on a window waiting newest behind a
// request collapse into the newest, so a fast drag never falls behind.
const gestures = new RequestQueue(async ({ w, kind, p, since, shown }) => {
  try {
    const answer = await getJson(`/api/pointer?w=${w.index}&gesture=${kind}&x=${p.x}&y=${p.y}`, { method: 'POST' });
    if (kind === 'press' && !answer.hit) w.foot.textContent = `(${p.x}, ${p.y})   no gauge takes a press here`;
    if (kind !== 'move') clickAnswered(w, since, shown, answer);
  } catch (e) {
    w.foot.textContent = `${kind} failed: ${e.message}`;
  }
});
function gesture(w, kind, p, since) {
  gestures.add({ w, kind, p, since, shown: w.shown }, kind === 'move' ? w : null, true);
}
