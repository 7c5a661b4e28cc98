// Protects the persisted session for the current user: a random key kept in
// the desktop's secret store seals the value, so the file alone reveals nothing.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace mv::platform {

// The sealed bytes of value; fails when no secret store answers.
Result<std::string> protect_for_user(std::string_view value);

// Whether bytes carry the sealed form (never true for UTF-8 text).
bool is_protected(std::string_view bytes);

// The value sealed in bytes; fails when the key is gone or the bytes were altered.
Result<std::string> unprotect_for_user(std::string_view bytes);

}  // namespace mv::platform
