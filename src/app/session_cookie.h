// Finding the session value in the Set-Cookie values of the token exchange.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mv {

// The run of letters, digits and "_" after "sid=" (at the start or after a
// ";") in the first usable value; values holding a byte other than tab or
// 32..126 are skipped.
std::optional<std::string> find_session_cookie(const std::vector<std::string>& set_cookies);

}  // namespace mv
