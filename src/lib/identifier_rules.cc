/*
 * Checks the character shape of identifiers that arrive from elsewhere. Approval ids allow ASCII
 * letters, digits and '-', plus any well-formed non-ASCII letter or number. Poll ids allow ASCII
 * letters, digits, '-' and '_'. Model profile ids must be exactly 36 characters, each a hex digit
 * or a hyphen. An empty approval or poll id passes.
 */
#include "lib/identifier_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace mv {

namespace {

bool ascii_alnum(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
         (byte >= 'A' && byte <= 'Z');
}

bool ascii_hex(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
         (byte >= 'A' && byte <= 'F');
}

bool unicode_alnum(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool is_approval_id(std::string_view id) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(id.data());
  const auto length = static_cast<int32_t>(id.size());
  // A size beyond the int32_t range does not survive the cast, so it is refused rather than
  // scanned with a wrapped length.
  if (static_cast<std::size_t>(length) != id.size()) return false;
  for (int32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      if (!ascii_alnum(bytes[i]) && bytes[i] != '-') return false;
      ++i;
      continue;
    }
    UChar32 c;
    // Moves i past the whole multi-byte sequence, and leaves c negative when the sequence is
    // ill-formed.
    U8_NEXT(bytes, i, length, c);
    // Broken UTF-8 has no characters to judge; refuse it like any other.
    if (c < 0 || !unicode_alnum(c)) return false;
  }
  return true;
}

bool is_poll_id(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return ascii_alnum(byte) || byte == '-' || byte == '_';
  });
}

bool is_model_profile_id(std::string_view id) {
  return id.size() == 36 && std::all_of(id.begin(), id.end(), [](char ch) {
           const auto byte = static_cast<unsigned char>(ch);
           return ascii_hex(byte) || byte == '-';
         });
}

}  // namespace mv
