#include "workspace/shown_text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace mv {

namespace {

bool breaks_line_or_direction(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      break;
  }
  if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) return true;
  switch (u_getIntPropertyValue(c, UCHAR_LINE_BREAK)) {
    case U_LB_MANDATORY_BREAK:
    case U_LB_CARRIAGE_RETURN:
    case U_LB_LINE_FEED:
    case U_LB_NEXT_LINE:
      return true;
    default:
      break;
  }
  const UCharDirection direction = u_charDirection(c);
  return direction == U_BLOCK_SEPARATOR || direction == U_SEGMENT_SEPARATOR;
}

void append_escape(std::string& out, std::uint32_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);  // lower case, as the JSON writer
  out += buf;
}

}  // namespace

std::string shown_text(std::string_view text, std::size_t max_chars) {
  std::string shown;
  std::size_t chars = 0;
  bool cut = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU indexes with int32_t; nothing shown comes near 2 GiB.
  const auto length = static_cast<std::int32_t>(
      std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
  std::string piece;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    piece.clear();
    std::size_t width = 1;
    if (breaks_line_or_direction(c)) {
      if (U_IS_BMP(c)) {
        append_escape(piece, static_cast<std::uint32_t>(c));
      } else {
        append_escape(piece, U16_LEAD(c));
        append_escape(piece, U16_TRAIL(c));
      }
      width = piece.size();
    } else {
      std::uint8_t buf[4];
      std::int32_t n = 0;
      U8_APPEND_UNSAFE(buf, n, c);  // a scalar value, at most 4 bytes
      piece.assign(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    // An escape is shown whole or not at all.
    if (!cut && chars + width <= max_chars) {
      shown += piece;
    } else {
      cut = true;
    }
    chars += width;
  }
  if (cut) shown += "\u2026 (" + std::to_string(chars) + " characters in all)";
  return shown;
}

}  // namespace mv
