// What the system reports about an open descriptor or a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mv::platform {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  FileType type = FileType::kOther;
};

std::optional<FileInfo> info_of(int fd);

// Whether a link at the end of a path is followed.
enum class FollowLink { kNo, kYes };

std::optional<FileInfo> info_of_path(const std::filesystem::path& path, FollowLink follow);

// The absolute path the kernel holds for the descriptor; none when it cannot be read,
// is not an absolute path, or is `max_bytes` long or longer.
std::optional<std::filesystem::path> final_path(int fd, std::size_t max_bytes);

// Reads from the current position until the end or `limit` bytes; interrupted reads
// are repeated, never more than `limit` bytes are requested; none on a read failure.
// `size_hint` (the size the caller last saw) spares asking the system for it.
std::optional<std::string> read_at_most(int fd, std::size_t limit,
                                        std::optional<std::uint64_t> size_hint = std::nullopt);

}  // namespace mv::platform
