'use strict';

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

// ---- Host variables -----------------------------------------------------------------------

// A newer value of a variable still waiting takes its place.
const sets = new RequestQueue(async ({ id, value }) => {
  try {
    await getJson(`/api/set?id=${encodeURIComponent(hex(id))}&value=${encodeURIComponent(value)}`, { method: 'POST' });
  } catch (e) {
    $('#free-error').textContent = `${hex(id)}: ${e.message}`;
  }
});
function setVariable(id, value) {
  sets.add({ id, value }, id);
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
