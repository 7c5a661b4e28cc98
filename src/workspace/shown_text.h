// Service text as a prompt shows it to the user: nothing in it can start a
// line, reorder what follows or hide itself, and it is shown whole or not at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mv {

// At most this many characters of one value are shown: the prompt's text
// travels in one environment variable, which Linux caps at 128 KiB.
inline constexpr std::size_t kShownValueChars = 5000;

// A letter keeps this many combining marks as they are; a longer stack draws
// as one smudge, so the marks past it are escaped.
inline constexpr int kMarksShownPerLetter = 3;

inline constexpr char kNotShownWhole[] = "Text too long to be shown whole";

// The text with every control, format, line or paragraph separator, other
// code point that breaks a line or changes direction, code point that draws
// as nothing (default-ignorable) and combining mark past
// kMarksShownPerLetter on one letter written as a JSON \uXXXX escape (a
// surrogate pair above U+FFFF). kNotShownWhole when that takes more than max_chars
// characters (an escape counts as what it shows): a prompt never shows a part.
Result<std::string> shown_text(std::string_view text, std::size_t max_chars = kShownValueChars);

}  // namespace mv
