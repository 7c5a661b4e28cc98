// What the banner-line tests share: a native side whose configuration and
// update answers the test changes, and ways to read what the page did.
import {FakeNative} from './harness.mjs';

// A native side whose configuration and update answers the test changes.
export function service(over = {}) {
  const st = {cfg: {}, update: null, heartbeatFails: false, eventsFail: false};
  const native = new FakeNative({
    mothership: (a) => {
      if (a.path === '/api/config') {
        if (st.cfg instanceof Error) throw st.cfg;
        return st.cfg;
      }
      if (a.path === '/api/telemetry/heartbeat' && st.heartbeatFails) throw new Error('HTTP 503');
      if (a.path === '/api/telemetry/events' && st.eventsFail) throw new Error('HTTP 503');
      return {ok: true};
    },
    check_update: () => {
      if (st.update instanceof Error) throw st.update;
      return st.update;
    },
    ...over,
  });
  return {st, native};
}

export const sent = (native, path) => native.of('mothership').filter((c) => c.args.path === path);
export const bannerState = (page) => page.evaluate(() => {
  const b = document.getElementById('banner');
  return {
    hidden: b.hidden,
    cls: b.getAttribute('class'),
    text: b.firstChild && b.firstChild.nodeType === 3 ? b.firstChild.data : b.textContent,
    buttons: [...b.querySelectorAll('button')].map((x) => x.textContent),
  };
});
// For a page from usePage(): opens it and waits for the start-up sync and
// the first update check.
export function starter(env) {
  return async function started(st, native, opts = {}) {
    const opened = await env.open(native, {clock: true, ...opts});
    await native.waitFor('check_update');
    await opened.page.evaluate(() => 0);
    return opened;
  };
}
// Lets the page finish what the last native answers started.
export const settle = (page) => page.evaluate(() => new Promise((r) => queueMicrotask(r)));
