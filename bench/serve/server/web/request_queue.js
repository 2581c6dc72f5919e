'use strict';

// ---- Requests sent one at a time ------------------------------------------------------------

// Requests the page sends to the bench one at a time, in order, each once the one before was
// answered: gestures, variable sets and edits each keep one such queue. A request added with a
// `key` while a request with the same key still waits takes that one's place instead (its fields
// replace the waiting one's), so a fast drag or a slider never falls behind; with `newestOnly`,
// only when that request is the newest waiting. `send` takes one request and reports its own
// failures.
class RequestQueue {
  constructor(send) {
    this.send = send;
    this.waiting = [];
    this.busy = false;
  }

  get length() { return this.waiting.length; }

  add(request, key = null, newestOnly = false) {
    if (key !== null && key !== undefined) {
      const candidates = newestOnly ? this.waiting.slice(-1) : this.waiting;
      const same = candidates.find((r) => r.key === key);
      if (same) {
        Object.assign(same.request, request);
        return;
      }
    }
    this.waiting.push({ key, request });
    this.pump();
  }

  async pump() {
    if (this.busy) return;
    this.busy = true;
    while (this.waiting.length) await this.send(this.waiting.shift().request);
    this.busy = false;
  }
}
