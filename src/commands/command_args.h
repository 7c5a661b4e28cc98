// Reads one argument of a native command call by kind; the rejection names
// the key and the command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace mv {

// A string; missing or null refused.
Result<std::string> arg_text(const Json& args, std::string_view key, std::string_view command);
// true or false; missing or null refused.
Result<bool> arg_bool(const Json& args, std::string_view key, std::string_view command);
// Any value, null included; missing refused.
Result<Json> arg_json(const Json& args, std::string_view key, std::string_view command);
// A string; missing or null is none.
Result<std::optional<std::string>> arg_opt_text(const Json& args, std::string_view key,
                                                std::string_view command);
// Any value; missing or null is none.
Result<std::optional<Json>> arg_opt_json(const Json& args, std::string_view key,
                                         std::string_view command);

}  // namespace mv
