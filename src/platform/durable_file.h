// Writing files so that what was written survives a crash: every step through a held
// folder descriptor, and file and folder synced to disk before the caller goes on.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/guarded_open.h"

namespace mv::platform {

// Opens the absolute folder for syncing, creating every missing folder on the way one
// level at a time (links followed, as the folder is the program's own); each new
// folder's entry is synced into its parent.
Opened open_or_make_folders(const std::filesystem::path& absolute);

// Creates or replaces `name` in the held folder with exactly `bytes`, then syncs the
// file and the folder.
std::error_code write_file_durably(int folder, std::string_view name, std::string_view bytes);

// Each step on an open file; no error on success.
std::error_code seek_to_start(int fd);
std::error_code truncate_to_empty(int fd);
std::error_code write_all(int fd, std::string_view bytes);
std::error_code sync_file(int fd);

// Syncs a folder's entries; a folder descriptor that cannot be synced by its nature
// (opened without read access, or a file system without folder sync) counts as synced.
std::error_code sync_folder(int fd);

}  // namespace mv::platform
