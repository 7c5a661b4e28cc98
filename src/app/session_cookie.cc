/*
 * Takes the session value out of Set-Cookie values, and passes over any value that holds a control
 * or non-ASCII byte.
 */
#include "app/session_cookie.h"

#include <re2/re2.h>

#include <algorithm>

namespace mv {

namespace {

bool printable_ascii(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

}  // namespace

std::optional<std::string> find_session_cookie(const std::vector<std::string>& set_cookies) {
  // \w+ needs at least one character, so "sid=;" gives nothing, and the anchor keeps "xsid=" out.
  static const RE2 pattern(R"((?:^|;\s*)sid=(\w+))");
  for (const std::string& value : set_cookies) {
    if (!printable_ascii(value)) continue;
    std::string sid;
    if (RE2::PartialMatch(value, pattern, &sid)) return sid;
  }
  return std::nullopt;
}

}  // namespace mv
