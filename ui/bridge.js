'use strict';
// The one way to the native side: the shell's bridge global, and the page's
// answer to an expired session for the screens that want it.

const Bridge = (() => {
  const AUTH_MARK = 'AUTH_REQUIRED:';
  let expired = null;

  const message = (e) =>
      e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);

  // Straight to the bridge: the caller shows a session expiry like any other failure.
  async function invoke(cmd, args) {
    const shell = window.MarrowvaleShell;
    if (!shell || typeof shell.invoke !== 'function') throw new Error('Native bridge unavailable');
    return shell.invoke(cmd, args === undefined ? {} : args);
  }

  // As invoke, and an expired session also runs the handler given to onExpiry.
  async function call(cmd, args) {
    try {
      return await invoke(cmd, args);
    } catch (e) {
      if (expired && message(e).startsWith(AUTH_MARK)) expired();
      throw e;
    }
  }

  function onExpiry(handler) {
    expired = handler;
  }

  return Object.freeze({invoke, call, onExpiry, AUTH_MARK});
})();
