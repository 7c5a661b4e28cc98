// Reading the lines of a response head and naming the lines of a request's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv::http_detail {

bool starts_with_nocase(std::string_view s, std::string_view prefix);

// Whether line is a "Name: value" header of that name (any case).
bool is_header(std::string_view line, std::string_view name);

// The response head being received: after redirects, the last one.
struct ResponseHead {
  long status = 0;
  bool done = false;
  bool has_location = false;
};

// Takes one line of a head as libcurl hands it over (status line, header or
// the blank end), keeping the Set-Cookie values of the current head in order.
void read_head_line(std::string_view line, ResponseHead& head,
                    std::vector<std::string>& set_cookies);

}  // namespace mv::http_detail
