/*
 * Builds the page's bridge script and checks each invoke request. The template's three
 * placeholders are filled with JSON string literals, the key is compared in constant time through
 * libsodium, and the command name, argument size and argument text are each checked, with refusal
 * texts the page's call receives.
 */
#include "shell/bridge.h"

#include <sodium.h>

#include <initializer_list>
#include <utility>

namespace mv {

namespace {

// One pass over the template: a filled-in value is never searched again.
std::string fill_in(std::string_view text,
                    std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t mark = text.find("__MV_", at);
    if (mark == std::string_view::npos) mark = text.size();
    out += text.substr(at, mark - at);
    at = mark;
    if (at == text.size()) break;
    // When no name matches, one character is copied and the scan moves on, so a stray "__MV_"
    // survives as text.
    std::size_t taken = 1;
    std::string_view replacement = text.substr(at, 1);
    for (const auto& [name, value] : values) {
      if (text.substr(at).starts_with(name)) {
        taken = name.size();
        replacement = value;
        break;
      }
    }
    out += replacement;
    at += taken;
  }
  return out;
}

}  // namespace

std::string bridge_script(std::string_view invoke_key, std::string_view platform) {
  return fill_in(bridge_script_template(),
                 {{"__MV_HANDLER__", dump_json(std::string(kBridgeHandlerName))},
                  {"__MV_KEY__", dump_json(std::string(invoke_key))},
                  {"__MV_PLATFORM__", dump_json(std::string(platform))}});
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
  // An empty expected key refuses everything, so an unset key never matches an empty given one;
  // sodium_memcmp needs equal lengths.
  if (expected.size() != given.size() || expected.empty()) return false;
  return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

Status check_command_name(std::string_view command) {
  if (command.empty() || command.size() > kMaxCommandBytes) {
    return error("Invalid command request: the command name must be a text of 1 to 256 bytes");
  }
  return ok_status();
}

Status check_args_size(std::size_t size) {
  if (size > kMaxArgsBytes) return error("Invalid command request: the arguments exceed 64 MiB");
  return ok_status();
}

Result<Json> parse_invoke_args(std::string_view args_text) {
  // Checked before parsing: the parse itself must never meet a deep nesting.
  if (json_nesting_exceeds(args_text, kMaxArgsDepth)) {
    return error("Invalid command request: the arguments are nested too deeply");
  }
  auto args = parse_json(args_text);
  // A parse failure and a non-object top level share one refusal text.
  if (!args || !args->is_object()) return error(kArgsNotObject);
  return std::move(*args);
}

}  // namespace mv
