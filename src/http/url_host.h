// The host parser of the URL Standard for special schemes: percent-decoding,
// IDNA through ICU's UTS #46, forbidden code points, IPv4 and IPv6.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv {

// The serialised host ("example.com", "192.0.2.1", "[2001:db8::1]"), or
// none when the URL Standard's host parser fails.
std::optional<std::string> parse_special_host(std::string_view input);

// The URL Standard's forbidden host code points (ASCII only).
bool forbidden_host_code_point(unsigned char c);

}  // namespace mv
