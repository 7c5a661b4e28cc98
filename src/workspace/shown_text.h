// Service text as a prompt shows it to the user: nothing in it can start a
// line, reorder what follows or hide itself, and its length is bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mv {

// At most this many characters of one value are shown: the prompt's text
// travels in one environment variable, which Linux caps at 128 KiB.
inline constexpr std::size_t kShownValueChars = 5000;

// The text with every control, format, line or paragraph separator and
// other code point that breaks a line or changes direction written as a JSON
// \uXXXX escape (a surrogate pair above U+FFFF). Past max_chars characters
// it is cut, and "… (N characters in all)" says so.
std::string shown_text(std::string_view text, std::size_t max_chars = kShownValueChars);

}  // namespace mv
