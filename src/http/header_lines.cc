/*
 * Parses the response-head lines libcurl hands over into a ResponseHead and a list of Set-Cookie
 * values, and matches header names in any case. Each status line resets that state, so after 1xx
 * or redirect heads only the last head's status, Location flag and cookies remain.
 */
#include "http/header_lines.h"

#include <strings.h>

#include <cstdlib>

namespace mv::http_detail {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool is_header(std::string_view line, std::string_view name) {
  // The colon must follow the name directly, so "Locationx: a" is rejected.
  return line.size() > name.size() && line[name.size()] == ':' && starts_with_nocase(line, name);
}

void read_head_line(std::string_view line, ResponseHead& head,
                    std::vector<std::string>& set_cookies) {
  if (starts_with_nocase(line, "HTTP/")) {
    head.done = false;
    head.has_location = false;
    set_cookies.clear();
    auto sp = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404, and a line with no space gives 0.
    head.status =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    head.done = head.status >= 200;  // 1xx heads are followed by the real one
  } else if (starts_with_nocase(line, "set-cookie:")) {
    // 11 skips "set-cookie:".
    std::string_view v = line.substr(11);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
    set_cookies.emplace_back(v);
  } else if (starts_with_nocase(line, "location:")) {
    head.has_location = true;
  }
}

}  // namespace mv::http_detail
