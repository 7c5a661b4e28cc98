/*
 * Builds service paths whose variable parts come from the page. Query values keep unreserved ASCII
 * and turn every other byte into %XX. Approval ids are copied as they stand, except bytes at or
 * above 0x80, which are escaped.
 */
#include "app/service_paths.h"

#include "base/ascii.h"

namespace mv {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_escaped(std::string& out, unsigned char byte) {
  out += '%';
  // High nibble first, then low: a space (0x20) becomes "%20".
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

bool unreserved(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode_query_value(std::string_view value) {
  std::string out;
  // This is only a lower bound, since each escaped byte takes three characters.
  out.reserve(value.size());
  for (char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    if (unreserved(ch)) {
      out += ch;
    } else {
      append_escaped(out, byte);
    }
  }
  return out;
}

std::string approvals_path(const std::optional<std::string>& status) {
  std::string path = "/api/approvals";
  // Only a present status adds the query; an empty string still gives "?status=".
  if (status) path += "?status=" + percent_encode_query_value(*status);
  return path;
}

std::string decide_path(std::string_view id, bool approve) {
  std::string path = "/api/approvals/";
  for (char ch : id) {
    const auto byte = static_cast<unsigned char>(ch);
    // Everything below 0x80 in a checked id is a letter, a digit or "-".
    if (byte < 0x80) {
      path += ch;
    } else {
      // A UTF-8 "é" (0xC3 0xA9) becomes "%C3%A9".
      append_escaped(path, byte);
    }
  }
  path += approve ? "/approve" : "/reject";
  return path;
}

}  // namespace mv
