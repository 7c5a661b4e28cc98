#include "workspace/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace mv {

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
