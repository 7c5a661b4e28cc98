// The page side of the invoke bridge and the checks every request passes
// before it reaches the command handler.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace mv {

// The script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "mv";
// Refused texts the shell itself answers with.
inline constexpr std::string_view kUnknownCommandPrefix = "Unknown command: ";
// Arguments above this never reach a command: one such text already costs
// several copies of itself between the engine and the parser.
inline constexpr std::size_t kMaxArgsBytes = 64u << 20;
// All calls not yet answered together: each costs several times its text
// while parsed and held, and the page may start any number at once.
inline constexpr std::size_t kMaxArgsInFlightBytes = 128u << 20;
// Arguments up to this are parsed on the main thread; a hand-off would cost
// more than the parse.
inline constexpr std::size_t kInlineParseBytes = 64u << 10;
// The parser and every command recurse per level; this keeps them far from
// the main thread's stack limit.
inline constexpr int kMaxArgsDepth = 512;
inline constexpr std::size_t kMaxCommandBytes = 256;

// The user script that defines window.MarrowvaleShell, with the key and the
// platform name written into it as JSON string literals.
std::string bridge_script(std::string_view invoke_key, std::string_view platform);
// That script as written in bridge.js, embedded at build time.
std::string_view bridge_script_template();

// Constant-time comparison, so the answer time says nothing about the key.
bool invoke_key_matches(std::string_view expected, std::string_view given);

// A keyed request's command name and arguments, checked; the error is the
// text the page's call is rejected with.
inline constexpr char kArgsNotObject[] =
    "Invalid command request: the arguments must be a JSON object";
Status check_command_name(std::string_view command);
// Checked before the arguments are copied out of the engine's message.
Status check_args_size(std::size_t size);
// Arguments that passed check_args_size.
Result<Json> parse_invoke_args(std::string_view args_text);

}  // namespace mv
