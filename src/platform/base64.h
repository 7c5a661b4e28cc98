// Base64 text as signed files and the update settings carry it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace mv::platform {

// Standard Base64 with padding; fails with "not Base64" on any other input.
Result<std::string> decode_base64(std::string_view text);

}  // namespace mv::platform
