// Finding lower-cased ASCII text in ASCII text without regard to letter case, in one
// pass over the stored bytes (no lower-cased copy).
#pragma once

#include <cstddef>
#include <string_view>

namespace mv {

// True when every byte is below 0x80; such text is valid UTF-8, and its full
// lower-casing is the byte-wise ASCII one.
bool is_ascii(std::string_view text);

// The first position at or after `from` where `text` lower-cased holds `lower_query`
// (non-empty, lower-case ASCII); npos when nowhere.
std::size_t find_ascii_ignoring_case(std::string_view text, std::size_t from,
                                     std::string_view lower_query);

}  // namespace mv
