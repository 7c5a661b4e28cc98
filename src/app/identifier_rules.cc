/*
 * Checks identifiers that commands supply, character by character. Approval ids walk UTF-8 code
 * points and judge those beyond ASCII with ICU properties; poll and UUID-like ids are judged byte
 * by byte as ASCII.
 */
#include "app/identifier_rules.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"

namespace mv {

namespace {

// Alphabetic covers letters; the three number categories also admit digits and numerals from other
// scripts.
bool unicode_alnum(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool is_approval_id(std::string_view id) {
  // Broken UTF-8 has no characters to judge; refuse it like any other.
  return each_code_point(id, [](UChar32 c) {
    if (c < 0x80) return is_ascii_alnum(static_cast<char>(c)) || c == '-';
    return unicode_alnum(c);
  });
}

bool is_poll_id(std::string_view id) {
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_uuid_like_id(std::string_view id) {
  // Length is checked first; dashes may sit anywhere, so 36 dashes pass.
  return id.size() == 36 && std::all_of(id.begin(), id.end(),
                                        [](char c) { return is_ascii_hex_digit(c) || c == '-'; });
}

}  // namespace mv
