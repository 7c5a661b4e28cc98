// The program's own small files in its private folder: read whole with a bound,
// replaced whole so that a failed write never leaves a truncated file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mv::platform {

// The whole regular file, or why not (the code): never through a link at its end
// (too_many_symbolic_link_levels) and never waiting on a FIFO; file_too_large beyond limit bytes,
// invalid_argument for anything but a regular file.
Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit);

// Creates the folder and any missing parents (mode 0700), then restricts the folder to its
// owner (0700).
Status make_private_folder(const std::filesystem::path& folder);

// Replaces file with exactly bytes: written to a sibling temp_prefix + 6 random
// characters (mode 0600), synced, renamed over file, the folder synced. Where the folder
// refuses the new name or the rename, file is rewritten in place (never through a link).
Status replace_file(const std::filesystem::path& file, std::string_view bytes,
                    std::string_view temp_prefix);

// Removes the temporaries of replace_file a crash left behind: regular files named
// temp_prefix + 6 characters directly in folder; links are never followed.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view temp_prefix);

}  // namespace mv::platform
