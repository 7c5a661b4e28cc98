// Folders of the program's own under the system's temporary folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace mv::platform {

// A new folder that only its owner may enter (mode 0700), named prefix + 6 random
// characters, in the temporary folder TMPDIR names at this call. The error is the
// system's reason.
Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix);

// Removes folder and all it holds, as far as it can; links are removed, not followed.
void remove_folder_tree(const std::filesystem::path& folder);

}  // namespace mv::platform
