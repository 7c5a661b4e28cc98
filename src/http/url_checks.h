// What a request must pass before libcurl sees it: the address and the
// header values it would otherwise take as they are.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace mv::http_detail {

// A field value may hold tab but no other control byte: CR or LF would
// split the header, and the rest makes servers refuse the whole request.
bool holds_control_byte(std::string_view s);

// libcurl would take an address without a scheme as plain http, sending the
// session cookie in the clear where an https service was meant.
Status check_absolute_url(const std::string& url);

}  // namespace mv::http_detail
