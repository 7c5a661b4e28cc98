// UTF-8 checks over bytes that may not be UTF-8: ICU's decoder refuses
// overlong forms, surrogates and values above U+10FFFF.
#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

bool is_valid_utf8(std::string_view text);

// Calls visit(code point) in order; false at the first ill-formed sequence or
// the first code point visit answers false for, true otherwise.
template <class Visit>
bool each_code_point(std::string_view text, Visit&& visit) {
  // ICU indexes with int32_t: a longer text is refused, never wrapped.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !visit(c)) return false;
  }
  return true;
}

// The text between its first and last code point that is not Unicode
// White_Space (empty when there is none); none when it is not valid UTF-8.
std::optional<std::string_view> trimmed_utf8(std::string_view text);

// Valid UTF-8 from bytes that may not be UTF-8, as the texts the service and
// the user see must be: every invalid sequence, a character cut at the end
// included, becomes U+FFFD.
std::string lossy_text(std::string_view bytes);
// A path as text.
std::string path_text(const std::filesystem::path& path);
// The first n Unicode scalar values of lossy_text(bytes).
std::string first_scalars(std::string_view bytes, std::size_t n);
// lossy_text(bytes) without Unicode white space at either end.
std::string trim_white_space(std::string_view bytes);

}  // namespace mv
