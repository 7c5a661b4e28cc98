// Writing files so that what was written survives a crash: every step through a held
// folder descriptor, and file and folder synced to disk before the caller goes on.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace mv::platform {

// Opens the absolute folder for syncing, creating every missing folder on the way one
// level at a time (links followed, as the folder is the program's own); each new
// folder's entry is synced into its parent.
Result<UniqueFd> open_or_make_folders(const std::filesystem::path& absolute);

// Creates or replaces `name` in the held folder with exactly `bytes`, then syncs the
// file and the folder.
Status write_file_durably(FileRef folder, std::string_view name, std::string_view bytes);

// Each step on an open file; a failure carries the system's code.
Status seek_to_start(FileRef file);
Status truncate_to_empty(FileRef file);
Status write_all(FileRef file, std::string_view bytes);
Status sync_file(FileRef file);

// Syncs a folder's entries; a folder descriptor that cannot be synced by its nature
// (opened without read access, or a file system without folder sync) counts as synced.
Status sync_folder(FileRef folder);

}  // namespace mv::platform
