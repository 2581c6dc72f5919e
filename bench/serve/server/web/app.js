// The live panel page: draws the windows the bench reports, sends the pointer's gestures to the
// gauges, keeps the event log and the host variables in step with the bench. The page's parts
// are the scripts index.html loads before this one; this one starts the page.
'use strict';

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

// Once every script of the page has run: the parts loaded after this one (the editor) hook into
// the windows as they are built.
document.addEventListener('DOMContentLoaded', start);
