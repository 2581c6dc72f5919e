'use strict';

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
