'use strict';
// Usage events: the install id, the queue of events the remote configuration
// sync sends, the user's choice to share them, and recorded page errors.

const Usage = (() => {
  function newInstallId() {
    if (crypto.randomUUID) return crypto.randomUUID();
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${
        h.slice(20)}`;
  }

  function installId() {
    let id = storeGet('maInstall');
    if (!id) {
      id = newInstallId();
      storeSet('maInstall', id);
    }
    return id;
  }

  const state =
      {id: installId(), q: [], t0: Date.now(), lastError: null, cfg: null, plat: 'linux', ver: '0'};

  function off() {
    return storeGet('maTelemetryOff') === '1';
  }

  function track(feature, fields) {
    if (off()) return;
    if (state.cfg && state.cfg.flags && state.cfg.flags.telemetry === false) return;
    state.q.push(Object.assign({feature, ts: Date.now()}, fields));
  }

  function wire() {
    const tele = $('tele');
    tele.checked = !off();
    tele.addEventListener('change', () => {
      storeSet('maTelemetryOff', tele.checked ? '0' : '1');
      if (!tele.checked) state.q = [];
    });
    window.addEventListener('error', () => {
      state.lastError = 'js_error';
      track('error', {ok: false, error: 'js_error'});
    });
  }

  return Object.freeze({state, off, track, wire});
})();

// Every screen records through these two names.
const MS = Usage.state;
const track = Usage.track;
