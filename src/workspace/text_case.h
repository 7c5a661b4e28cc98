// Full Unicode lower-casing of UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace mv {

// The default case mapping of Unicode (root locale): mappings to more than one
// character and the final-sigma rule included. None when `text` is not valid UTF-8.
std::optional<std::string> lower_case_full(std::string_view text);

}  // namespace mv
