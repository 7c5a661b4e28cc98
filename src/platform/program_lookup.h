// What finding a program on the search path asks of the system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace mv::platform {

// The PATH variable of environment; empty when it is not set.
std::string search_path_variable(const Environment& environment);

// True when the path (links followed) names a regular file this process may execute.
bool is_runnable_file(const std::filesystem::path& path);

// The absolute path with every link and "." or ".." resolved; none when it does not exist.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace mv::platform
