// Reading the sign-in token out of a mailed or pasted link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv {

// The first run of 16 or more hexadecimal digits, whether or not "token="
// stands before it; none when the text holds no such run.
std::optional<std::string> find_sign_in_token(std::string_view link);

}  // namespace mv
