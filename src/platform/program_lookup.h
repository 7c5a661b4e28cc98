// What finding a program on the search path asks of the system.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/environment.h"

namespace mv::platform {

// The PATH variable of environment; empty when it is not set.
std::string search_path_variable(const Environment& environment);

// Succeeds when the path (links followed) names a regular file this process may
// execute; else the system's reason, or why the file is not one.
Status is_runnable_file(const std::filesystem::path& path);

// The absolute path with every link and "." or ".." resolved; else the system's reason
// (ENOENT when it does not exist).
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace mv::platform
