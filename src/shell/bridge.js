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
  const isArray = Array.isArray;
  // Every answer arrives as JSON in the error's message: a one-element array
  // holds the value, a string literal the error text (NUL and all), which the
  // caller gets itself, not an Error.
  const settle = (e) => {
    const message = e && e.message;
    let parsed;
    try {
      parsed = parse(message);
    } catch (_) {
      throw toText(message);
    }
    if (isArray(parsed) && parsed.length === 1) return parsed[0];
    throw typeof parsed === 'string' ? parsed : toText(message);
  };
  const key = __MV_KEY__;
  const platform = __MV_PLATFORM__;
  function invoke(cmd, args) {
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
      // Answers arrive as JSON text: parsed here, never evaluated.
      const sent = apply(post, channel, [{key, cmd, args: text}]);
      return apply(then, sent, [(answer) => parse(answer), settle]);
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
