// The Record button: the bench writes everything done on the page since the panel loaded as a
// scenario file (gauges, variables set, presses and drags, and the events and variables that
// followed as expectations); the page names the file and offers the text to download.
'use strict';

(() => {
  const button = document.getElementById('record');
  const result = document.getElementById('record-result');
  let download = null;  // the object URL of the last recording

  button.addEventListener('click', async () => {
    button.disabled = true;
    result.textContent = 'writing…';
    try {
      const response = await fetch('/api/record', { method: 'POST' });
      const answer = await response.json();
      if (!response.ok) throw new Error(answer.error || response.statusText);
      if (download) URL.revokeObjectURL(download);
      download = URL.createObjectURL(new Blob([answer.scenario], { type: 'text/plain' }));
      const name = answer.path.split('/').pop();
      result.textContent = 'wrote ';
      const link = document.createElement('a');
      link.href = download;
      link.download = name;
      link.textContent = answer.path;
      link.id = 'record-file';
      result.append(link);
    } catch (e) {
      result.textContent = `not written: ${e.message}`;
    } finally {
      button.disabled = false;
    }
  });
})();
