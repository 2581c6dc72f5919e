// The panel's structure in edit mode: every [WindowNN] of panel.cfg (hidden ones included) with
// its keys, windows added and removed, and the gauge lines of the window worked in, in file
// order (the order they are drawn in), where any gauge can be selected, moved up or down the
// drawing order, and the window's gauge numbers closed up. Each change is one edit of the bench's
// document, like a move; the lists follow the edit state the bench answers.
'use strict';

const L = {
  bitmaps: [],        // the panel folder's .bmp files, for a window's file=
  shown: 'all',       // the windows on the page: 'all' or one window's number
  propsFor: null,     // the window whose keys the property fields hold
};

const two = (n) => String(n).padStart(2, '0');
const windowName = (wl) => `[Window${two(wl.number)}]`;
function windowEntry(number) { return E.state && E.state.windows.find((x) => x.number === number); }
function panelWindow(number) { return S.panel && S.panel.windows.find((x) => x.number === number); }

// ---- Which windows the page shows: all, or one -----------------------------------------------

function showWindowTabs() {
  const tabs = $('#window-tabs');
  const windows = (S.panel && S.panel.windows) || [];
  tabs.hidden = windows.length < 2 && windows.every((w) => w.visible);
  const tab = (value, text, title) => {
    const b = el('button', { type: 'button', className: 'tab' + (L.shown === value ? ' on' : ''), textContent: text, title });
    b.dataset.show = String(value);
    b.addEventListener('click', () => { showOnly(value); });
    return b;
  };
  patchChildren(tabs, tab('all', 'All windows', 'every window of panel.cfg, hidden ones included'),
    ...windows.map((w) => tab(w.number, `${two(w.number)} ${w.title || w.ident || ''}`.trim() + (w.visible ? '' : ' (hidden)'),
      `[Window${two(w.number)}] ${w.width}×${w.height}${w.ident ? ' · ident ' + w.ident : ''}${w.visible ? '' : ' · visible=0'}`)));
  applyShown();
}

function showOnly(value) {
  L.shown = value;
  if (value !== 'all') E.window = value;
  showWindowTabs();
  showStructure();
  showTargetWindow();
}

function applyShown() {
  if (L.shown !== 'all' && !panelWindow(L.shown)) L.shown = 'all';
  for (const w of S.windows) {
    if (!w) continue;
    const card = w.canvas.closest('.window');
    card.hidden = L.shown !== 'all' && w.info.number !== L.shown;
  }
}

// ---- The windows card -------------------------------------------------------------------------

function showStructure() {
  if (!E.state) return;
  const list = $('#window-list');
  const current = E.window !== null && windowEntry(E.window) ? E.window : null;
  patchChildren(list, ...E.state.windows.map((wl) => {
    const pw = panelWindow(wl.number);
    const size = wl.sizeMm ? `${wl.sizeMm} mm` : pw ? `${pw.width}×${pw.height} px` : '';
    const item = el('li', { className: 'pick' + (wl.number === current ? ' on' : '') + (wl.visible ? '' : ' hidden-window'),
                            title: `${E.state.file}:${wl.headerLine}` },
      el('span', { className: 'mono', textContent: windowName(wl) }),
      el('span', { className: 'name', textContent: wl.title || '(no title)' }),
      el('span', { className: 'mono muted', textContent: [wl.ident, size, wl.visible ? '' : 'hidden'].filter(Boolean).join(' · ') }));
    item.dataset.window = String(wl.number);
    item.addEventListener('click', () => {
      E.window = wl.number;
      if (L.shown !== 'all') L.shown = wl.number;
      showWindowTabs();
      showStructure();
      showTargetWindow();
    });
    return item;
  }));
  $('#window-remove').disabled = current === null;
  showWindowProps(current === null ? null : windowEntry(current));
  showLines(current === null ? null : windowEntry(current));
}

// The property fields of one window. A field being typed in keeps its text while the bench
// answers other edits; another window's fields are all written.
function showWindowProps(wl) {
  const form = $('#window-props');
  form.hidden = !wl;
  if (!wl) {
    L.propsFor = null;
    return;
  }
  const same = L.propsFor === wl.number;
  L.propsFor = wl.number;
  const set = (id, value) => {
    const input = $(id);
    if (input.type === 'checkbox') {
      input.checked = !!value;
    } else if (!same || document.activeElement !== input) {
      input.value = value;
    }
  };
  set('#win-title', wl.title);
  set('#win-ident', wl.ident);
  set('#win-size', wl.sizeMm || '');
  set('#win-position', wl.position === null ? '' : String(wl.position));
  set('#win-visible', wl.visible);
  const files = new Set(L.bitmaps);
  if (wl.file) files.add(wl.file);
  const background = $('#win-file');
  patchChildren(background, el('option', { value: '', textContent: 'plain colour' }),
    ...[...files].sort().map((f) => el('option', { value: f, textContent: f })));
  background.value = wl.file || '';
  const colour = $('#win-colour');
  colour.hidden = !!wl.file;
  if (!same || document.activeElement !== colour) colour.value = wl.backgroundColor || '#000000';
}

function sendWindowKey(key, value) {
  if (L.propsFor === null) return;
  sendEdit('window', { window: L.propsFor, key, value });
}

async function loadBitmaps() {
  try {
    L.bitmaps = await getJson('/api/edit/bitmaps');
  } catch (e) {
    L.bitmaps = [];
  }
  showStructure();
}

// ---- The gauge lines of the window worked in --------------------------------------------------

// What the panel made of a line: loaded, failed (why), or placed wholly outside its window.
function lineState(wl, line) {
  const pw = panelWindow(wl.number);
  const g = pw && pw.gauges.find((x) => x.line === line.line);
  if (!g) return { text: 'not placed', bad: true };
  if (outside(g, pw)) return { text: 'outside', bad: true, g };
  if (!g.module) return { text: 'failed', bad: true, g, why: g.error };
  return { text: `${g.w}×${g.h}`, bad: false, g };
}

function showLines(wl) {
  $('#lines-card').hidden = !wl;
  if (!wl) return;
  $('#lines-window').textContent = `${windowName(wl)} ${wl.title || ''}`.trim();
  const numbers = wl.gauges.map((g) => g.gaugeNumber);
  $('#renumber').disabled = numbers.every((n, i) => n === i);
  const s = selected();
  patchChildren($('#line-list'), ...wl.gauges.map((line, i) => {
    const state = lineState(wl, line);
    const on = !!s && s.window === wl.number && s.gauge === line.number;
    const item = el('li', { className: 'pick' + (on ? ' on' : ''), title: state.why || '' },
      el('span', { className: 'mono' + (line.number !== line.gaugeNumber ? ' error' : ''), textContent: two(line.gaugeNumber),
                   title: line.number !== line.gaugeNumber ? 'this number is listed again in the window: Renumber' : '' }),
      el('span', { className: 'name', textContent: line.name }),
      el('span', { className: 'mono muted', textContent: `${line.x}, ${line.y}` }),
      el('span', { className: 'mono' + (state.bad ? ' error' : ' muted'), textContent: state.text }),
      el('span', { className: 'mono muted', textContent: `:${line.line}` }));
    item.dataset.gauge = String(line.number);
    item.dataset.window = String(wl.number);
    item.addEventListener('click', (e) => {
      if (e.target.closest('button')) return;
      select({ window: wl.number, gauge: line.number });
    });
    if (on) {
      const move = (to, label, title) => {
        const other = wl.gauges[to];
        const b = el('button', { type: 'button', className: 'order', textContent: label, title, disabled: !other });
        if (other) {
          b.dataset.target = String(other.number);
          b.addEventListener('click', () => sendEdit('order', { window: wl.number, gauge: line.number, target: other.number, after: to > i }));
        }
        return b;
      };
      item.append(move(i - 1, '↑', 'draw earlier (the line moves up; later lines are drawn over it)'),
                  move(i + 1, '↓', 'draw later (the line moves down, over the ones before)'));
    }
    return item;
  }));
}

// Closing up the numbers keeps the selection on the same line.
function renumber() {
  const wl = E.window !== null && windowEntry(E.window);
  if (!wl) return;
  const s = selected();
  const line = s && s.window === wl.number && lineOf(s.window, s.gauge);
  sendEdit('renumber', { window: wl.number }, undefined, (state) => {
    if (!line) return;
    const after = state.windows.find((x) => x.number === wl.number);
    const same = after && after.gauges.find((g) => g.line === line.line);
    if (same) select({ window: wl.number, gauge: same.number });
  });
}

function addWindow() {
  const before = new Set(E.state.windows.map((w) => w.number));
  sendEdit('window/add', {}, undefined, (state) => {
    const added = state.windows.find((w) => !before.has(w.number));
    if (!added) return;
    E.window = added.number;
    showStructure();
    showTargetWindow();
  });
}

function removeWindow() {
  if (E.window === null || !windowEntry(E.window)) return;
  const number = E.window;
  if (selected() && selected().window === number) clearSelection();
  E.window = null;
  sendEdit('window/remove', { window: number });
}

// ---- Wiring -----------------------------------------------------------------------------------

function wireLayout() {
  $('#window-add').addEventListener('click', addWindow);
  $('#window-remove').addEventListener('click', removeWindow);
  $('#renumber').addEventListener('click', renumber);
  const keys = [['#win-title', 'title'], ['#win-ident', 'ident'], ['#win-size', 'size_mm'], ['#win-position', 'position']];
  for (const [id, key] of keys) $(id).addEventListener('change', () => sendWindowKey(key, $(id).value.trim()));
  $('#win-visible').addEventListener('change', () => sendWindowKey('visible', $('#win-visible').checked ? '1' : '0'));
  $('#win-file').addEventListener('change', () => sendWindowKey('file', $('#win-file').value));
  $('#win-colour').addEventListener('change', () => {
    const c = $('#win-colour').value;
    sendWindowKey('background_color', [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)).join(','));
  });
  $('#window-props').addEventListener('submit', (e) => e.preventDefault());
}

pageHooks.edit.push(() => {
  showWindowTabs();
  showStructure();
});
pageHooks.editMode.push((on) => {
  $('#windows-card').hidden = !on;
  if (on) loadBitmaps();
  else $('#lines-card').hidden = true;
});
wireLayout();
