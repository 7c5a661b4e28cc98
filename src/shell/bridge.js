// The bridge: defines window.MarrowvaleShell in every document of the
// program's own origin. It captures every page-reachable function before any
// page script runs, so a page that replaces postMessage, Reflect or JSON later
// cannot read the key. The shell writes the handler name, the key and the
// platform name over the three placeholders below, as JSON string literals.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[__MV_HANDLER__];
  if (!channel) return;
  const post = channel.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const PromiseCtor = Promise;
  const toText = String;
  const fail = (e) => new PromiseCtor((_, reject) => reject(e));
  // The shell's error answers arrive as a JSON string literal in the error's
  // message; the caller gets that text itself, NUL and all, not an Error.
  const refuse = (e) => {
    const message = e && e.message;
    let text = toText(message);
    try {
      const parsed = parse(message);
      if (typeof parsed === 'string') text = parsed;
    } catch (_) {
    }
    throw text;
  };
  const key = __MV_KEY__;
  const platform = __MV_PLATFORM__;
  function invoke(cmd, args) {
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
      // Answers arrive as JSON text: parsed here, never evaluated.
      const sent = apply(post, channel, [{key, cmd, args: text}]);
      return apply(then, sent, [(answer) => parse(answer), refuse]);
    } catch (e) {
      return fail(e);
    }
  }
  define(window, 'MarrowvaleShell', {
    value: freeze({invoke, platform}),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
