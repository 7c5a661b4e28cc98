/*
 * Parses strict semantic-version text into a `Version` and orders two versions by precedence.
 * Parsing works from the right. The part after the first '+' is checked and then dropped, the part
 * after the next '-' becomes pre-release identifiers, and the rest must be three numbers.
 * Comparison runs through the numbers, then the pre-release state, then the identifiers one by
 * one, then the identifier count.
 */
#include "update/semver.h"

#include <charconv>

#include "base/ascii.h"

namespace mv {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool numeric_part(std::string_view s, std::uint64_t& out) {
  // Rejects leading zeros except a lone "0". `from_chars` fails on values above the uint64 range,
  // such as "99999999999999999999", so these are rejected too.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

// Empty pieces are kept ("1..2" gives "1", "", "2"), so the identifier checks reject them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  const Error bad = error("\"" + std::string(text) + "\" is not a semantic version");
  std::string_view rest = text;
  // The '+' is split off first, so a '-' in the build part ("1.0.0+a-b") is not read as a
  // pre-release.
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(plus + 1), '.'))
      if (!identifier_chars(id)) return bad;
    rest = rest.substr(0, plus);
  }
  Version v;
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return bad;
      // Numeric pre-release identifiers may not have leading zeros ("01"), while alphanumeric ones
      // like "0a" may.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad;
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> core = split(rest, '.');
  if (core.size() != 3 || !numeric_part(core[0], v.major) || !numeric_part(core[1], v.minor) ||
      !numeric_part(core[2], v.patch)) {
    return bad;
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above every pre-release of the same numbers.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  // Example: "alpha.1" against "alpha.beta" passes "alpha" and then ranks 1 below "beta".
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros: longer is larger
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return cmp(a.pre_release.size(), b.pre_release.size());
}

}  // namespace mv
