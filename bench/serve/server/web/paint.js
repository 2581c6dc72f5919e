'use strict';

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
    // Drawn at the screen's next frame; a page that draws no frames (hidden) keeps only a few
    // moments queued, the older ones drawn at once.
    if (frameQueue.length > MAX_QUEUED) drawFrames();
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

// At each frame of the screen: draw the next moment's frames, and count the frame if it shows
// new pictures. Drawn here and nowhere else (but for catching up), each moment of the bench has
// a frame of the screen to itself.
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

// The decoded frames at the head of the queue go on the canvases, one moment of the bench per
// frame of the screen: the bench's ticks and the screen's frames do not beat in step, and a
// picture held back by a frame is shown rather than painted over unseen. Only a page more than
// KEEP_BEHIND moments behind (a stall) draws the older ones together to catch up.
const KEEP_BEHIND = 2;
const MAX_QUEUED = 64;  // frames, of all windows
let drawnWindows = new Set();  // since the screen's last frame
function drawFrames() {
  // Where each moment at the head of the queue ends, as long as its frames are all decoded.
  const ends = [];
  for (let at = 0; at < frameQueue.length && frameQueue[at].ready;) {
    ++at;
    if (at === frameQueue.length || frameQueue[at].round !== frameQueue[at - 1].round) ends.push(at);
  }
  if (!ends.length) return;
  const ready = ends[Math.max(0, ends.length - 1 - KEEP_BEHIND)];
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
