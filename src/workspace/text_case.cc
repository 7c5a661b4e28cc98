/*
 * Validates that the input is UTF-8, converts it to ICU's UTF-16 string, lower-cases it with the
 * root locale's mapping, and converts it back to UTF-8.
 */
#include "workspace/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <system_error>

namespace mv {

Result<std::string> lower_case_full(std::string_view text) {
  // This check comes first because fromUTF8 would replace malformed bytes with U+FFFD rather than
  // fail.
  if (!is_valid_utf8(text)) return error(std::make_error_code(std::errc::illegal_byte_sequence));
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  if (wide.isBogus()) return error(std::make_error_code(std::errc::not_enough_memory));
  std::string lower;
  wide.toUTF8String(lower);
  return lower;
}

}  // namespace mv
