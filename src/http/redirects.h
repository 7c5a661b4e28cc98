// The rules for following a redirect: which answers lead on, how many hops,
// where to, and what of the request goes along.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace mv::http_detail {

inline constexpr long kMaxRedirects = 10;

// 301, 302, 303, 307 and 308: the answers whose Location is followed.
bool is_redirect_status(long status);

// Scheme (lower case), host and port of an absolute address; none when it
// does not parse.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(const char* url);

// What the next request keeps of the one before.
struct Hop {
  bool same_origin = false;  // else the cookie stays behind
  bool to_get = false;       // a POST turned into a GET, without its body
};

// The hop from current (none when unknown) to target, absolute as libcurl
// resolves a Location, after followed hops; an error when it is refused.
Result<Hop> check_hop(long status, const char* current, const char* target, long followed,
                      bool is_post);

// Drops the request header lines the hop does not carry on.
void drop_for_hop(std::vector<std::string>& header_lines, const Hop& hop);

}  // namespace mv::http_detail
