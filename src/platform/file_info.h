// What the system reports about an open descriptor or a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace mv::platform {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  FileType type = FileType::kOther;
};

// Each gives what was asked, or why the system could not tell (a code that compares
// with std::errc).
Result<FileInfo> info_of(FileRef file);

// Whether a link at the end of a path is followed.
enum class FollowLink { kNo, kYes };

Result<FileInfo> info_of_path(const std::filesystem::path& path, FollowLink follow);

// The entry `name` of a held folder, a link at its end not followed.
Result<FileInfo> info_of_entry(FileRef folder, std::string_view name);

// The absolute path the kernel holds for the descriptor; invalid_argument when it
// holds no absolute path, filename_too_long when it is `max_bytes` long or longer.
Result<std::filesystem::path> final_path(FileRef file, std::size_t max_bytes);

// Reads from the current position until the end or `limit` bytes; interrupted reads
// are repeated, never more than `limit` bytes are requested.
// `size_hint` (the size the caller last saw) spares asking the system for it.
Result<std::string> read_at_most(FileRef file, std::size_t limit,
                                 std::optional<std::uint64_t> size_hint = std::nullopt);

}  // namespace mv::platform
