'use strict';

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
