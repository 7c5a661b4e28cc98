// Reading one workspace file of at most 64 KiB of UTF-8 text, with its SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/unique_fd.h"

namespace mv {

// A file as the service sees it before a change: hash "absent" for a missing file.
struct FileReview {
  std::string content;  // the bytes as stored, byte-order mark included
  std::string hash;     // 64 lower-case hex digits, or "absent"
  std::string path;     // the relative path exactly as the caller passed it
};

Json to_json(const FileReview& review);

inline constexpr std::size_t kMaxFileBytes = 65536;
inline constexpr char kFileTooLarge[] = "File exceeds 64 KiB";
// A review or write step whose arguments name no file.
inline constexpr char kMissingFilePath[] = "Missing file path";

// Reads from the descriptor's position to the end; "File exceeds 64 KiB" past the limit.
// `size_hint`: the size the caller last saw, if any.
Result<std::string> read_limited_file(FileRef fd,
                                      std::optional<std::uint64_t> size_hint = std::nullopt);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The file's review; an absent file (or folder on the way) is a review, not an error.
Result<FileReview> inspect_workspace_file(const std::filesystem::path& root,
                                          std::string_view relative);

struct WorkspaceEntry;

// The bytes of a file that a resolution or check_entry found, as inspection reads
// them (at most 64 KiB, through a verified open) but neither checked for UTF-8 nor
// hashed: for callers that need neither.
Result<std::string> read_checked_file(const std::filesystem::path& root,
                                      const WorkspaceEntry& entry);

// As inspect_workspace_file, but an absent file is "File not found".
Result<FileReview> read_workspace_file(const std::filesystem::path& root,
                                       std::string_view relative);

}  // namespace mv
