// Whether a folder is the root of a mount: the kernel's own answer, which
// also sees a bind mount of a folder on the same device.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace mv::platform {

// For an absolute path whose links are resolved; fails when the path cannot
// be looked at.
Result<bool> is_mount_root(const std::filesystem::path& folder);

// Whether `folder` is a mount point listed in a mountinfo text (the format of
// /proc/<pid>/mountinfo, with its octal escapes); where statx gives no answer.
bool listed_as_mount_point(std::string_view mountinfo, const std::filesystem::path& folder);

}  // namespace mv::platform
