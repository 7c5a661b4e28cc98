// The allowed-link rule: which connect pages the program will ever open.
#pragma once

#include <string_view>

namespace mv {

// True when url is shorter than 4,096 bytes, holds no white space or
// control character, and parses as an https URL on exactly `host` with no
// user information and no port other than the default.
bool passes_link_rule(std::string_view url, std::string_view host);

}  // namespace mv
