/*
 * Decides whether a URL is an allowed connect link. A length and character screen comes first,
 * then parse_special_url, whose scheme, host, credentials and port must match exactly.
 */
#include "app/link_rule.h"

#include <cstdint>

#include "base/utf8.h"
#include "http/url_parser.h"

namespace mv {

namespace {

bool white_space_or_control(UChar32 c) {
  // Refuses space and the C0 controls, DEL through no-break space, and the Unicode space and line
  // separators listed.
  if (c <= 0x20 || (c >= 0x7f && c <= 0xa0)) return true;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Text that is not UTF-8 is refused with the characters it cannot hold.
bool clean_characters(std::string_view text) {
  return each_code_point(text, [](UChar32 c) { return !white_space_or_control(c); });
}

}  // namespace

bool passes_link_rule(std::string_view url, std::string_view host) {
  // Anything of 4,096 bytes or more fails before it is parsed.
  if (url.size() >= 4096 || !clean_characters(url)) return false;
  std::optional<ParsedUrl> parsed = parse_special_url(url);
  return parsed && parsed->scheme == "https" && parsed->host == host && parsed->username.empty() &&
         parsed->password.empty() && !parsed->port;
}

}  // namespace mv
