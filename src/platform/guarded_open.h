// Opening below a held folder descriptor without ever following a symbolic link.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace mv::platform {

// How a path below a held folder is walked.
enum class PathWalk {
  kAuto,        // openat2 where the kernel has it, else kComponents; decided once per process
  kOpenat2,     // one openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS
  kComponents,  // one openat with O_NOFOLLOW per name, each level held open
};

// True when the running kernel offers openat2 with the resolve flags used here.
bool kernel_has_openat2();

// What an opened descriptor may be used for. Every descriptor is close-on-exec.
enum class OpenMode {
  kPath,           // O_PATH: identity and type only; a link at the end is opened as itself
  kFolder,         // a folder readable for listing; a non-folder stays an O_PATH descriptor
  kRead,           // a regular file for reading
  kWriteExisting,  // a regular file for reading and writing
  kCreateNew,      // a new regular file for reading and writing; fails when the name exists
};

// Every open gives a descriptor, or why it failed as an error whose code compares
// with std::errc.

// Opens a folder by absolute path, following links: the canonicalisation open.
Result<UniqueFd> open_folder_following_links(const std::filesystem::path& folder);

// Opens an absolute path as O_PATH; any symbolic link on the way gives
// too_many_symbolic_link_levels (ELOOP), one at the end is opened as itself.
Result<UniqueFd> open_path_without_links(const std::filesystem::path& absolute,
                                         PathWalk walk = PathWalk::kAuto);

// Opens the folder at an absolute path; any symbolic link on the way gives
// too_many_symbolic_link_levels (ELOOP).
Result<UniqueFd> open_folder_without_links(const std::filesystem::path& absolute,
                                           PathWalk walk = PathWalk::kAuto);

// Opens `relative` (names joined by "/"; "" is `folder` itself) beneath `folder`.
// A link on the way gives ELOOP; an empty, "." or ".." name gives EINVAL.
// kRead and kWriteExisting give EISDIR for a folder, and for anything else that is
// not a regular file (a link at the end, a FIFO, a device) the O_PATH descriptor,
// so that nothing is ever opened that could block or wake a device.
Result<UniqueFd> open_beneath(FileRef folder, std::string_view relative, OpenMode mode,
                              PathWalk walk = PathWalk::kAuto);

// Opens the regular file that an O_PATH descriptor (of open_beneath, kPath) holds, for
// kRead or kWriteExisting: the same inode, so nothing can be swapped in between the
// caller's checks of it and this open.
Result<UniqueFd> reopen_file(FileRef path_fd, OpenMode mode);

// Creates the one folder `name` inside the held folder (never through a path that a
// swapped link could redirect); fails with file_exists when the name exists.
Status make_folder_beneath(FileRef folder, std::string_view name);

// The error-class text of a failed open ("entity not found", "permission denied", ...).
std::string_view open_error_text(std::error_code error);

}  // namespace mv::platform
