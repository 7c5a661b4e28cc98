// Opening resolved workspace paths so that what was opened provably lies inside the
// root, is no link, and (for files) has exactly one name.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/guarded_open.h"
#include "platform/unique_fd.h"

namespace mv {

enum class FileAccess {
  kRead,
  kWrite,     // a file that existed at review
  kWriteNew,  // a file that was absent at review; fails when it exists now
};

// Opens a folder (readable for listing) of the workspace. A non-folder opened this
// way passes; the caller's use of it as a folder then fails.
Result<UniqueFd> open_workspace_dir(const std::filesystem::path& root,
                                    const std::filesystem::path& path,
                                    platform::PathWalk walk = platform::PathWalk::kAuto);

// Opens a regular file of the workspace. The caller reads or writes through it.
Result<UniqueFd> open_file_in_workspace(const std::filesystem::path& root,
                                        const std::filesystem::path& path, FileAccess access,
                                        platform::PathWalk walk = platform::PathWalk::kAuto);

// As open_workspace_dir and open_file_in_workspace, for the one entry `name` of a
// folder already held open and verified: nothing above it is walked again, so a
// swap of a parent meanwhile cannot redirect the open.
Result<UniqueFd> open_workspace_dir_beneath(const std::filesystem::path& root, FileRef folder,
                                            std::string_view name);
Result<UniqueFd> open_file_beneath(const std::filesystem::path& root, FileRef folder,
                                   std::string_view name, FileAccess access);

struct WorkspaceEntry;

// As open_file_in_workspace (kRead or kWrite), for an entry that a resolution or
// check_entry found: what was checked is what is opened, with no second walk.
Result<UniqueFd> open_checked_file(const std::filesystem::path& root, const WorkspaceEntry& entry,
                                   FileAccess access);

enum class SingleLink { kNo, kYes };

// Confirms on the open descriptor that it lies under `root`, is not a link and, with
// SingleLink::kYes, has exactly one hard link. The descriptor stays open either way.
Status verify_handle_in_workspace(FileRef fd, const std::filesystem::path& root,
                                  SingleLink single_link);

}  // namespace mv
