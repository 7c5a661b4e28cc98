// Whole reads of the kernel's small text files (/proc, /sys, cgroup files).
#pragma once

#include <filesystem>
#include <string>

namespace mv::platform {

// The file's text; empty when it cannot be read (the process or group is gone).
std::string read_small_file(const std::filesystem::path& path);

}  // namespace mv::platform
