// The names of a "/"-separated relative path.
#pragma once

#include <string_view>
#include <vector>

namespace mv {

// The texts between the "/": n slashes give n + 1 names, empty ones kept so
// a caller can refuse "a//b" or "a/"; "" gives one empty name.
std::vector<std::string_view> split_at_slashes(std::string_view path);

}  // namespace mv
