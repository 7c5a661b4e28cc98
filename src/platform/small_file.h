// Whole reads of the kernel's small text files (/proc, /sys, cgroup files).
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace mv::platform {

// The file's text; else the system's reason (ENOENT once the process or group is gone).
Result<std::string> read_small_file(const std::filesystem::path& path);

}  // namespace mv::platform
