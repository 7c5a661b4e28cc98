#include "workspace/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace mv {

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  if (static_cast<std::size_t>(length) != text.size()) return false;
  std::int32_t i = 0;
  while (i < length) {
    // Runs of ASCII, the common case in source files, are passed eight bytes at a time.
    if (std::uint64_t word; length - i >= 8 && (std::memcpy(&word, bytes + i, 8), true) &&
                            (word & 0x8080808080808080ull) == 0) {
      i += 8;
      continue;
    }
    UChar32 c;
    // U8_NEXT rejects overlong forms, surrogates and values above U+10FFFF.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::optional<std::string> lower_case_full(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  if (wide.isBogus()) return std::nullopt;  // ICU could not allocate
  std::string lower;
  wide.toUTF8String(lower);
  return lower;
}

}  // namespace mv
