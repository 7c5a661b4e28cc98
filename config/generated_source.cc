/*
 * These are shared helpers for build steps that emit C++ sources.
 */
#include "config/generated_source.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace mv {

std::string cpp_string_literal(std::string_view bytes) {
  std::string out = "\"";
  size_t column = 0;
  for (unsigned char c : bytes) {
    // A line breaks once it reaches 96 columns, so a final escape can carry it to 99.
    if (column >= 96) {
      out += "\"\n    \"";
      column = 0;
    }
    // '?' is escaped too: two of them could start a trigraph.
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '?') {
      out += static_cast<char>(c);
      column += 1;
    } else {
      // Always three octal digits, so a following digit is never absorbed.
      static const char* kDigits = "01234567";
      out += '\\';
      // Byte 0x0a becomes \012: 10>>6 is 0, (10>>3)&7 is 1, 10&7 is 2.
      out += kDigits[(c >> 6) & 7];
      out += kDigits[(c >> 3) & 7];
      out += kDigits[c & 7];
      column += 4;
    }
  }
  out += '"';
  return out;
}

bool write_if_changed(const std::string& path, std::string_view text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == text) return true;
    }
  }
  // Writing beside the target and renaming means a failed write leaves the old file intact; a
  // failed rename returns false and leaves the .tmp behind.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace mv
