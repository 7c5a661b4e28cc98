#include "shell/bridge.h"

#include <sodium.h>

namespace mv {

namespace {

// Captures every page-reachable function before any page script runs, so a
// page that replaces postMessage, Reflect or JSON later cannot read the key.
constexpr std::string_view kScriptHead = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[)JS";
constexpr std::string_view kScriptMiddle = R"JS(];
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
    } catch (_) {}
    throw text;
  };
  const key = )JS";
constexpr std::string_view kScriptPlatform = R"JS(;
  const platform = )JS";
constexpr std::string_view kScriptTail = R"JS(;
  function invoke(cmd, args) {
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
      // Answers arrive as JSON text: parsed here, never evaluated.
      const sent = apply(post, channel, [{ key, cmd, args: text }]);
      return apply(then, sent, [(answer) => parse(answer), refuse]);
    } catch (e) {
      return fail(e);
    }
  }
  define(window, 'MarrowvaleShell', {
    value: freeze({ invoke, platform }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view invoke_key, std::string_view platform) {
  std::string out(kScriptHead);
  out += dump_json(std::string(kBridgeHandlerName));
  out += kScriptMiddle;
  out += dump_json(std::string(invoke_key));
  out += kScriptPlatform;
  out += dump_json(std::string(platform));
  out += kScriptTail;
  return out;
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size() || expected.empty()) return false;
  return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

Status check_command_name(std::string_view command) {
  if (command.empty() || command.size() > kMaxCommandBytes) {
    return error("Invalid command request: the command name must be a text of 1 to 256 bytes");
  }
  return ok_status();
}

Result<Json> parse_invoke_args(std::string_view args_text) {
  if (args_text.size() > kMaxArgsBytes) {
    return error("Invalid command request: the arguments exceed 64 MiB");
  }
  // Checked before parsing: the parse itself must never meet a deep nesting.
  if (json_nesting_exceeds(args_text, kMaxArgsDepth)) {
    return error("Invalid command request: the arguments are nested too deeply");
  }
  auto args = parse_json(args_text);
  if (!args || !args->is_object()) {
    return error("Invalid command request: the arguments must be a JSON object");
  }
  return std::move(*args);
}

}  // namespace mv
