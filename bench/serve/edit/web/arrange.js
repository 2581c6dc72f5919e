// Arranging gauges in edit mode: snapping and guides, a selection of several gauges, group edits
// (move, nudge, align, distribute, delete) and copy, paste and duplicate.
//
// Snapping: while a gauge (or a group) is dragged or a corner resized, a moved edge or centre
// within a few screen pixels of another gauge's edge or centre in the same window, or of the
// grid, lands on it, and a guide line shows where. Holding Alt turns snapping off for the move.
// The grid step is chosen in the side panel (off by default) and can be shown.
//
// Selection: a click selects one gauge; Shift-click adds or takes away a gauge; a drag box on
// empty space selects every gauge its rectangle touches (any overlap, so a small box over a
// cluster takes all of it; Shift adds to what is selected). A selection lives in one window: a
// Shift-click in another window starts a new one. Ctrl+A selects every gauge of the window of the
// selection (or under the pointer); Esc clears it.
//
// Group edits go to the bench as one request (POST /api/edit/group), one step of the history
// each: a group drag (its moves share a drag id), a nudge, an align, a distribute, a delete, a
// paste, a duplicate. Ctrl+C copies the selected lines (name, box as written, parameter) into the
// page; Ctrl+V adds them to the window under the pointer with the top left corner of the group at
// the pointer, keeping their relative positions; Ctrl+D adds a copy beside the selection, a few
// pixels down and right. The new gauges are selected afterwards.
'use strict';

// ---- Geometry (pure: no page state, run under Node by the tests) -------------------------------

const SNAP_SCREEN_PIXELS = 6;  // how near (on screen) an edge or centre must come to snap
const DUPLICATE_OFFSET = 10;   // window pixels right and down of the original
const GRID_STEPS = [0, 2, 4, 8, 16, 32];

// The edge, the centre and the other edge of a box along one axis.
function spans(box, axis) {
  return axis === 'x' ? [box.x, box.x + box.w / 2, box.x + box.w] : [box.y, box.y + box.h / 2, box.y + box.h];
}

// The nearest target within `threshold` of any of `anchors`, or a grid line near `gridAnchor`:
// { d (target - anchor), at, grid }. A gauge's edge or centre wins over the grid at the same
// distance.
function nearest(anchors, targets, gridAnchor, grid, threshold) {
  let best = null;
  for (const a of anchors) {
    for (const t of targets) {
      const d = t - a;
      if (Math.abs(d) <= threshold && (!best || Math.abs(d) < Math.abs(best.d))) best = { d, at: t, grid: false };
    }
  }
  if (grid > 0) {
    const t = Math.round(gridAnchor / grid) * grid, d = t - gridAnchor;
    if (Math.abs(d) <= threshold && (!best || Math.abs(d) < Math.abs(best.d))) best = { d, at: t, grid: true };
  }
  return best;
}

// Snaps a box being moved (corner null) or resized by `corner` ('nw', 'ne', 'sw', 'se') to the
// edges and centres of `others` and to a grid of `grid` pixels (0: none), within `threshold`
// window pixels. A move snaps the box's edges and centre to gauges, and its top left corner to
// the grid (gauges stand on grid points); a resize only the edges the corner moves, and with `ratio` (width / height to keep) only the nearer of the two, the other
// dimension following it. Returns { box, guides: [{ axis: 'x' | 'y', at, grid }] }: a guide for
// every moved edge or centre that lies on a gauge's edge or centre afterwards, and one for the
// grid line a box snapped to.
function snapBox(box, others, { grid = 0, threshold = 0, corner = null, ratio = 0 } = {}) {
  const out = { ...box };
  const moving = (axis) => {
    if (!corner) return [0, 1, 2];
    const start = axis === 'x' ? corner.includes('w') : corner.includes('n');
    return [start ? 0 : 2];
  };
  const targets = { x: others.flatMap((o) => spans(o, 'x')), y: others.flatMap((o) => spans(o, 'y')) };
  const best = {};
  for (const axis of ['x', 'y']) {
    const anchors = spans(box, axis);
    const edges = moving(axis).map((i) => anchors[i]);
    best[axis] = nearest(edges, targets[axis], edges[0], grid, threshold);
  }
  if (corner && ratio > 0 && best.x && best.y) {
    if (Math.abs(best.x.d) <= Math.abs(best.y.d)) best.y = null;
    else best.x = null;
  }
  const right = box.x + box.w, bottom = box.y + box.h;
  for (const axis of ['x', 'y']) {
    const b = best[axis];
    if (!b) continue;
    const d = Math.round(b.d);
    const [pos, size] = axis === 'x' ? ['x', 'w'] : ['y', 'h'];
    if (!corner) {
      out[pos] += d;
    } else if (moving(axis)[0] === 0) {
      const end = out[pos] + out[size];
      out[size] = Math.max(1, out[size] - d);
      out[pos] = end - out[size];
    } else {
      out[size] = Math.max(1, out[size] + d);
    }
  }
  if (corner && ratio > 0 && (best.x || best.y)) {
    // The other dimension follows the snapped one; the opposite corner stays.
    if (best.x) out.h = Math.max(1, Math.round(out.w / ratio));
    else out.w = Math.max(1, Math.round(out.h * ratio));
    if (corner.includes('w')) out.x = right - out.w;
    if (corner.includes('n')) out.y = bottom - out.h;
  }
  const guides = [];
  for (const axis of ['x', 'y']) {
    const anchors = spans(out, axis);
    const seen = new Set();
    for (const i of moving(axis)) {
      for (const t of targets[axis]) {
        if (Math.abs(anchors[i] - t) <= 0.5 && !seen.has(t)) {
          seen.add(t);
          guides.push({ axis, at: t, grid: false });
        }
      }
    }
    const b = best[axis];
    if (b && b.grid && !seen.has(b.at)) guides.push({ axis, at: b.at, grid: true });
  }
  return { box: out, guides };
}

// The smallest box holding every box.
function boundsOf(boxes) {
  const x = Math.min(...boxes.map((b) => b.x)), y = Math.min(...boxes.map((b) => b.y));
  const r = Math.max(...boxes.map((b) => b.x + b.w)), b = Math.max(...boxes.map((q) => q.y + q.h));
  return { x, y, w: r - x, h: b - y };
}

// The boxes (same order) lined up on the selection's bounds: 'left', 'right', 'top', 'bottom',
// 'hcentre' (centres on one vertical line) or 'vcentre' (on one horizontal line).
function alignBoxes(boxes, how) {
  const all = boundsOf(boxes);
  return boxes.map((b) => {
    switch (how) {
      case 'left': return { ...b, x: all.x };
      case 'right': return { ...b, x: all.x + all.w - b.w };
      case 'top': return { ...b, y: all.y };
      case 'bottom': return { ...b, y: all.y + all.h - b.h };
      case 'hcentre': return { ...b, x: Math.round(all.x + all.w / 2 - b.w / 2) };
      case 'vcentre': return { ...b, y: Math.round(all.y + all.h / 2 - b.h / 2) };
      default: throw new Error(`no alignment ${how}`);
    }
  });
}

// The boxes (same order) spread along 'x' or 'y' with equal gaps between them: the first and the
// last (by their left or top edge) stay where they are.
function distributeBoxes(boxes, axis) {
  const [pos, size] = axis === 'x' ? ['x', 'w'] : ['y', 'h'];
  const order = boxes.map((b, i) => i).sort((i, k) => boxes[i][pos] - boxes[k][pos] || i - k);
  const first = boxes[order[0]], last = boxes[order[order.length - 1]];
  const span = last[pos] + last[size] - first[pos];
  const filled = order.reduce((sum, i) => sum + boxes[i][size], 0);
  const gap = (span - filled) / (order.length - 1);
  const out = boxes.map((b) => ({ ...b }));
  let at = first[pos];
  order.forEach((i, n) => {
    if (n > 0 && n < order.length - 1) out[i][pos] = Math.round(at);
    at += boxes[i][size] + gap;
  });
  return out;
}

// Whether two boxes overlap by at least a pixel.
function touches(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Copied lines placed so that their group's top left corner is at `at`: each line keeps its
// place relative to the others. A line is { name, x, y, w, h (null when the line leaves it out),
// parameter, pw, ph (the size it is drawn at) }.
function placeLines(lines, at) {
  const all = boundsOf(lines.map((l) => ({ x: l.x, y: l.y, w: l.pw, h: l.ph })));
  return lines.map((l) => ({ ...l, x: at.x + l.x - all.x, y: at.y + l.y - all.y }));
}

if (typeof module !== 'undefined') {
  module.exports = { snapBox, alignBoxes, distributeBoxes, boundsOf, touches, placeLines };
}

// ---- The page ---------------------------------------------------------------------------------

if (typeof document !== 'undefined') {
  const A = {
    picked: [],       // { window, gauge } of a selection of two or more (one window); [] otherwise
    drag: null,       // a group drag: { w, start, from: Map key -> box, boxes: Map, token }
    band: null,       // a drag box: { w, start, now, add }
    guides: null,     // { w, guides } of the gesture under way
    grid: 0,          // window pixels; 0: no grid
    showGrid: false,
    clip: [],         // copied lines
    pointer: null,    // { number (window), p } where the pointer last was over a window
  };
  window.A = A;
  const key = (window, gauge) => `${window}:${gauge}`;

  // The selection: the picked group, or the one gauge edit mode has selected. Gauges the file no
  // longer lists (undone, removed, reloaded from disk) leave it.
  function selection() {
    if (A.picked.length) {
      A.picked = A.picked.filter((s) => lineOf(s.window, s.gauge));
      if (A.picked.length < 2) A.picked = [];
    }
    if (A.picked.length >= 2) return A.picked;
    return E.selected ? [E.selected] : [];
  }
  function isPicked(window, gauge) { return selection().some((s) => s.window === window && s.gauge === gauge); }

  // Sets the selection; the last one given is the gauge the side panel shows.
  function pick(list) {
    const valid = list.filter((s) => lineOf(s.window, s.gauge));
    A.picked = valid.length >= 2 ? valid : [];
    E.selected = valid.length ? { ...valid[valid.length - 1] } : null;
    showSelected();
    showGroup();
    drawLayers();
  }

  // The selected gauges with their lines and the boxes they are drawn at.
  function pickedGauges() {
    const out = [];
    for (const s of selection()) {
      const line = lineOf(s.window, s.gauge);
      const w = line && windowByNumber(s.window);
      const g = w && placementOf(w.info, line);
      if (g) out.push({ ...s, line, w, box: { x: g.x, y: g.y, w: g.w, h: g.h } });
    }
    return out;
  }

  // The other gauges of the window, as boxes to snap to.
  function othersIn(w, except) {
    const wl = E.state && E.state.windows.find((x) => x.number === w.info.number);
    if (!wl) return [];
    const out = [];
    for (const line of wl.gauges) {
      if (except(line.number)) continue;
      const g = placementOf(w.info, line);
      if (g) out.push({ x: g.x, y: g.y, w: g.w, h: g.h });
    }
    return out;
  }

  // Window pixels per screen pixel of a window's canvas.
  function threshold(w) {
    const r = w.canvas.getBoundingClientRect();
    return r.width > 0 ? SNAP_SCREEN_PIXELS * w.canvas.width / r.width : SNAP_SCREEN_PIXELS;
  }

  // Edit mode's single-gauge drag: the box it gives, snapped (Alt: as it is), with its guides.
  window.snapDragged = (w, d, box, e) => {
    if (e.altKey) {
      A.guides = null;
      return box;
    }
    const s = snapBox(box, othersIn(w, (n) => E.selected && n === E.selected.gauge),
      { grid: A.grid, threshold: threshold(w), corner: d.corner || null, ratio: d.corner && !e.shiftKey ? d.from.w / d.from.h : 0 });
    A.guides = { w, guides: s.guides };
    return s.box;
  };

  // Marks the selection, places the boxes of a group drag, and draws the guides, the drag box and
  // the grid: called each time edit mode draws a window's layer.
  window.decorateLayer = (w, layer) => {
    const number = w.info.number;
    const group = selection().length >= 2;
    showGroup();
    for (const box of layer.querySelectorAll('.edit-box')) {
      const gauge = Number(box.dataset.gauge);
      if (!group || !isPicked(number, gauge)) continue;
      box.classList.add('picked');
      const moved = A.drag && A.drag.w === w && A.drag.boxes.get(key(number, gauge));
      if (moved) {
        const { info } = w;
        Object.assign(box.style, { left: pct(moved.x, info.width), top: pct(moved.y, info.height) });
      }
    }
    const { info } = w;
    const busy = E.drag || A.drag;
    if (A.guides && A.guides.w === w && busy) {
      for (const g of A.guides.guides) {
        const line = el('div', { className: `guide ${g.axis}` + (g.grid ? ' grid' : '') });
        if (g.axis === 'x') line.style.left = pct(g.at, info.width);
        else line.style.top = pct(g.at, info.height);
        layer.append(line);
      }
    }
    if (A.band && A.band.w === w) {
      const r = bandRect(A.band);
      const band = el('div', { className: 'band' });
      Object.assign(band.style, { left: pct(r.x, info.width), top: pct(r.y, info.height),
                                  width: pct(r.w, info.width), height: pct(r.h, info.height) });
      layer.append(band);
    }
    const grid = A.showGrid && A.grid > 0;
    layer.classList.toggle('gridded', grid);
    layer.style.backgroundSize = grid ? `${pct(A.grid, info.width)} ${pct(A.grid, info.height)}` : '';
  };

  function bandRect(b) {
    const x = Math.min(b.start.x, b.now.x), y = Math.min(b.start.y, b.now.y);
    return { x, y, w: Math.abs(b.now.x - b.start.x), h: Math.abs(b.now.y - b.start.y) };
  }

  // ---- Requests -------------------------------------------------------------------------------

  // One group edit: `edits` as the bench takes them ({ op: 'box' | 'remove' | 'add', ... }); the
  // gauges it adds are selected when it answers.
  function sendGroup(edits, { drag = 0, selectAdded = false } = {}) {
    if (!edits.length) return;
    sendEdit(drag ? `group?drag=${drag}` : 'group', edits, drag || null, (state) => {
      if (selectAdded && state.added && state.added.length) pick(state.added);
    });
  }

  function moveEdits(gauges, boxes) {
    return gauges.map((g, i) => ({ op: 'box', window: g.window, gauge: g.gauge, x: boxes[i].x, y: boxes[i].y }))
      .filter((e, i) => e.x !== gauges[i].box.x || e.y !== gauges[i].box.y);
  }

  // Shows the moves at once (the bench's answer follows).
  function showMoves(gauges, boxes) {
    gauges.forEach((g, i) => {
      const p = placementOf(g.w.info, g.line);
      if (p) Object.assign(p, { x: boxes[i].x, y: boxes[i].y });
    });
    showSelected();
    drawLayers();
  }

  function nudgeGroup(dx, dy) {
    const gauges = pickedGauges();
    const boxes = gauges.map((g) => ({ ...g.box, x: g.box.x + dx, y: g.box.y + dy }));
    sendGroup(moveEdits(gauges, boxes));
    showMoves(gauges, boxes);
  }

  function align(how) {
    const gauges = pickedGauges();
    if (gauges.length < 2) return;
    const boxes = how === 'x' || how === 'y' ? distributeBoxes(gauges.map((g) => g.box), how)
      : alignBoxes(gauges.map((g) => g.box), how);
    if (gauges.length < 3 && (how === 'x' || how === 'y')) return;
    sendGroup(moveEdits(gauges, boxes));
    showMoves(gauges, boxes);
  }

  function deleteGroup() {
    const gauges = pickedGauges();
    sendGroup(gauges.map((g) => ({ op: 'remove', window: g.window, gauge: g.gauge })));
    A.picked = [];
    E.selected = null;
    showGroup();
  }

  function copy() {
    const gauges = pickedGauges();
    if (!gauges.length) return;
    A.clip = gauges.map(({ line, box }) => ({ name: line.name, x: line.x, y: line.y, w: line.w, h: line.h,
                                             parameter: line.parameter, pw: box.w, ph: box.h }));
    notice(`copied ${A.clip.length} gauge${A.clip.length > 1 ? 's' : ''}`);
  }

  function addEdits(window, lines) {
    return lines.map((l) => {
      const e = { op: 'add', window, name: l.name, x: l.x, y: l.y };
      if (l.w != null) e.w = l.w;
      if (l.h != null) e.h = l.h;
      if (l.parameter) e.parameter = l.parameter;
      return e;
    });
  }

  function paste() {
    if (!A.clip.length) return;
    const at = A.pointer && windowByNumber(A.pointer.number);
    if (!at) {
      notice('point at the place in a window to paste to');
      return;
    }
    sendGroup(addEdits(A.pointer.number, placeLines(A.clip, A.pointer.p)), { selectAdded: true });
  }

  function duplicate() {
    const gauges = pickedGauges();
    if (!gauges.length) return;
    const lines = gauges.map(({ line, box }) => ({ name: line.name, x: line.x + DUPLICATE_OFFSET, y: line.y + DUPLICATE_OFFSET,
                                                  w: line.w, h: line.h, parameter: line.parameter, pw: box.w, ph: box.h }));
    sendGroup(addEdits(gauges[0].window, lines), { selectAdded: true });
  }

  function notice(text) {
    $('#edit-notice').textContent = text;
    $('#edit-notice').className = 'muted';
  }

  // ---- Pointer --------------------------------------------------------------------------------

  let dragCount = 0;
  function onPointerDown(w, layer, e) {
    if (!E.on || e.button !== 0 || (e.target.dataset && e.target.dataset.corner)) return;
    const p = windowPixel(w.canvas, e);
    const hit = boxAt(w, p);
    const number = w.info.number;
    E.window = number;  // the window Add puts gauges into, as a plain click sets it
    if (hit && e.shiftKey) {
      // Add or take away one gauge; a selection elsewhere starts anew.
      let list = selection().filter((s) => s.window === number);
      const here = list.some((s) => s.gauge === hit.line.number);
      list = here ? list.filter((s) => s.gauge !== hit.line.number) : [...list, { window: number, gauge: hit.line.number }];
      pick(list);
    } else if (hit && A.picked.length >= 2 && isPicked(number, hit.line.number)) {
      const gauges = pickedGauges();
      layer.setPointerCapture(e.pointerId);
      A.drag = { w, start: p, gauges, boxes: new Map(), token: Date.now() * 16 + (++dragCount % 16),
                 hit: { window: number, gauge: hit.line.number } };
    } else if (hit) {
      A.picked = [];  // a plain click: edit mode selects the one gauge and drags it
      showGroup();
      return;
    } else {
      layer.setPointerCapture(e.pointerId);
      A.band = { w, start: p, now: p, add: e.shiftKey };
    }
    e.preventDefault();
    e.stopPropagation();
  }

  function onPointerMove(w, e) {
    const p = windowPixel(w.canvas, e);
    A.pointer = { number: w.info.number, p };
    if (A.band && A.band.w === w) {
      A.band.now = p;
      drawLayers();
      e.stopPropagation();
    } else if (A.drag && A.drag.w === w) {
      e.stopPropagation();
      const d = A.drag;
      const from = boundsOf(d.gauges.map((g) => g.box));
      let moved = { ...from, x: from.x + p.x - d.start.x, y: from.y + p.y - d.start.y };
      A.guides = null;
      if (!e.altKey) {
        const s = snapBox(moved, othersIn(w, (n) => isPicked(w.info.number, n)), { grid: A.grid, threshold: threshold(w) });
        moved = s.box;
        A.guides = { w, guides: s.guides };
      }
      const dx = moved.x - from.x, dy = moved.y - from.y;
      const boxes = d.gauges.map((g) => ({ ...g.box, x: g.box.x + dx, y: g.box.y + dy }));
      d.gauges.forEach((g, i) => d.boxes.set(key(g.window, g.gauge), boxes[i]));
      w.foot.textContent = `${d.gauges.length} gauges  dx ${dx}  dy ${dy}`;
      drawLayers();
      const edits = moveEdits(d.gauges, boxes);
      if (edits.length || d.sent) {
        // Every gauge each time: the last request of the drag says where all of them end.
        sendGroup(d.gauges.map((g, i) => ({ op: 'box', window: g.window, gauge: g.gauge, x: boxes[i].x, y: boxes[i].y })),
          { drag: d.token });
        d.sent = true;
      }
    }
  }

  function onPointerUp(w, layer, e) {
    if (A.band && A.band.w === w) {
      e.stopPropagation();
      const b = A.band;
      A.band = null;
      const r = bandRect(b);
      if (r.w < 2 && r.h < 2) {
        if (!b.add) pick([]);  // a click on empty space
        drawLayers();
        return;
      }
      const wl = E.state && E.state.windows.find((x) => x.number === w.info.number);
      const hits = [];
      for (const line of (wl ? wl.gauges : [])) {
        const g = placementOf(w.info, line);
        if (g && touches(r, g)) hits.push({ window: w.info.number, gauge: line.number });
      }
      const kept = b.add ? selection().filter((s) => s.window === w.info.number &&
        !hits.some((h) => h.gauge === s.gauge)) : [];
      pick([...kept, ...hits]);
    } else if (A.drag && A.drag.w === w) {
      e.stopPropagation();
      const d = A.drag;
      A.drag = null;
      A.guides = null;
      if (!d.sent) pick([d.hit]);  // a click on one of the selection, without a move: that one alone
      d.gauges.forEach((g) => {
        const b = d.boxes.get(key(g.window, g.gauge));
        const p = b && placementOf(g.w.info, g.line);
        if (p) Object.assign(p, { x: b.x, y: b.y });
      });
      w.foot.textContent = '\u00a0';
      drawLayers();
    }
    if (layer.hasPointerCapture(e.pointerId)) layer.releasePointerCapture(e.pointerId);
  }

  // Before edit mode's own handlers (capture on the layer's parent): the gestures of a selection.
  pageHooks.window.push((w, stage) => {
    stage.addEventListener('pointerdown', (e) => {
      const layer = e.target.closest && e.target.closest('.edit-layer');
      if (layer) onPointerDown(w, layer, e);
    }, true);
    stage.addEventListener('pointermove', (e) => { if (E.on) onPointerMove(w, e); }, true);
    const up = (e) => {
      const layer = stage.querySelector('.edit-layer');
      if (layer) onPointerUp(w, layer, e);
    };
    stage.addEventListener('pointerup', up, true);
    stage.addEventListener('pointercancel', up, true);
    stage.addEventListener('pointerleave', () => { if (A.pointer && A.pointer.number === w.info.number && !A.drag) A.pointer = null; });
  });

  // ---- Keys -----------------------------------------------------------------------------------

  window.addEventListener('keydown', (e) => {
    if (!E.on) return;
    const typing = e.target.closest && e.target.closest('input, select, textarea');
    if (typing) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const letter = e.key.length === 1 ? e.key.toLowerCase() : '';
    const group = A.picked.length >= 2;
    const step = e.shiftKey ? 10 : 1;
    const arrows = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    if (ctrl && letter === 'c' && !e.shiftKey && !e.altKey) {
      if (window.getSelection && String(window.getSelection())) return;  // text on the page: the browser copies it
      copy();
    } else if (ctrl && letter === 'v' && !e.altKey) {
      paste();
    } else if (ctrl && letter === 'd' && !e.altKey) {
      duplicate();
    } else if (ctrl && letter === 'a' && !e.altKey) {
      const number = (E.selected && E.selected.window) ?? (A.pointer && A.pointer.number);
      const wl = E.state && E.state.windows.find((x) => x.number === number);
      if (!wl) return;
      pick(wl.gauges.map((g) => ({ window: number, gauge: g.number })));
    } else if (group && arrows[e.key] && !ctrl) {
      nudgeGroup(...arrows[e.key]);
    } else if (group && (e.key === 'Delete' || e.key === 'Backspace')) {
      deleteGroup();
    } else if (e.key === 'Escape') {
      A.picked = [];
      showGroup();
      return;  // edit mode clears its own selection too
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  }, true);

  // ---- Side panel -----------------------------------------------------------------------------

  const button = (label, title, act) => el('button', { type: 'button', textContent: label, title, onclick: act });
  const ALIGN = [[['left', 'Left', 'line up the left edges'], ['hcentre', 'Centre', 'line up the centres on a vertical line'],
                  ['right', 'Right', 'line up the right edges']],
                 [['top', 'Top', 'line up the top edges'], ['vcentre', 'Middle', 'line up the centres on a horizontal line'],
                  ['bottom', 'Bottom', 'line up the bottom edges']],
                 [['x', 'Across', 'equal gaps from left to right; the outer two stay (3 or more)'],
                  ['y', 'Down', 'equal gaps from top to bottom; the outer two stay (3 or more)']]];
  function buildPanel() {
    const grid = el('select', { id: 'grid-step', title: 'snap to a grid of this many window pixels' },
      ...GRID_STEPS.map((s) => el('option', { value: String(s), textContent: s ? `${s} px` : 'off' })));
    grid.addEventListener('change', () => { A.grid = Number(grid.value); drawLayers(); });
    const show = el('input', { type: 'checkbox', id: 'grid-show' });
    show.addEventListener('change', () => { A.showGrid = show.checked; drawLayers(); });
    const [across, down, spread] = ALIGN.map((set) => el('span', { className: 'seg' }, ...set.map(([how, label, title]) => {
      const b = button(label, title, () => align(how));
      b.dataset.align = how;
      return b;
    })));
    const section = el('div', { id: 'arrange' },
      el('div', { className: 'arrange-row' },
        el('label', { className: 'check', title: 'edges and centres also snap to other gauges; Alt while dragging: no snapping' },
          'snap grid', grid),
        el('label', { className: 'check' }, show, 'show grid'),
        el('span', { id: 'group-count', className: 'muted' })),
      el('div', { className: 'arrange-row', id: 'group-tools' },
        el('span', { className: 'row-label muted' }, 'align'), across, down,
        el('span', { className: 'row-label muted' }, 'spread'), spread),
      el('div', { className: 'muted hint' },
        'Shift-click or drag a box on empty space to select several · Ctrl+C, Ctrl+V at the pointer, Ctrl+D duplicate · Alt: no snapping'));
    $('#add').before(section);
    showGroup();
  }

  function showGroup() {
    const n = selection().length;
    const count = $('#group-count');
    if (!count) return;
    count.textContent = n >= 2 ? `${n} gauges selected` : '';
    for (const b of document.querySelectorAll('#group-tools button')) {
      b.disabled = n < ((b.dataset.align === 'x' || b.dataset.align === 'y') ? 3 : 2);
    }
  }

  buildPanel();
}
