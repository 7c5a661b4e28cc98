// Full Unicode lower-casing of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/utf8.h"

namespace mv {

// The default case mapping of Unicode (root locale): mappings to more than one
// character and the final-sigma rule included. std::errc::illegal_byte_sequence when
// `text` is not valid UTF-8, not_enough_memory when ICU could not allocate.
Result<std::string> lower_case_full(std::string_view text);

}  // namespace mv
