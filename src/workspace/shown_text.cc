#include "workspace/shown_text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <limits>

namespace mv {

namespace {

bool hidden_when_shown(UChar32 c) {
  // Variation selectors, Hangul fillers, tag characters and the like draw as
  // nothing (or as blank space) and could pad a value unseen.
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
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

// A UTF-16 unit: at most four hex digits, which the buffer holds.
void append_escape(std::string& out, std::uint16_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);  // lower case, as the JSON writer
  out += buf;
}

}  // namespace

Result<std::string> shown_text(std::string_view text, std::size_t max_chars) {
  std::string shown;
  std::size_t chars = 0;
  int marks = 0;  // combining marks since the last letter shown as itself
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU indexes with int32_t; a text that long is never shown whole anyway.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return error(kNotShownWhole);
  const auto length = static_cast<std::int32_t>(text.size());
  std::string piece;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    piece.clear();
    std::size_t width = 1;
    const auto type = u_charType(c);
    const bool mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
    // Every mark past the limit is escaped, up to the next letter.
    marks = mark ? marks + 1 : 0;
    if (hidden_when_shown(c) || marks > kMarksShownPerLetter) {
      if (U_IS_BMP(c)) {
        append_escape(piece, static_cast<std::uint16_t>(c));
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
    chars += width;
    // Escaping can grow a value past the limit too: then none of it is shown.
    if (chars > max_chars) return error(kNotShownWhole);
    shown += piece;
  }
  return shown;
}

}  // namespace mv
