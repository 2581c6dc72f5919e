'use strict';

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
