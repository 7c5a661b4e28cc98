#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/eintr.h"
#include "platform/file_info.h"

namespace mv::platform {
namespace {

FileInfo from_stat(const struct stat& st) {
  FileInfo info;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.links = st.st_nlink;
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (S_ISREG(st.st_mode))
    info.type = FileType::kRegular;
  else if (S_ISDIR(st.st_mode))
    info.type = FileType::kDirectory;
  else if (S_ISLNK(st.st_mode))
    info.type = FileType::kSymlink;
  return info;
}

}  // namespace

Result<FileInfo> info_of(FileRef file) {
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return errno_error(errno);
  return from_stat(st);
}

Result<FileInfo> info_of_path(const std::filesystem::path& path, FollowLink follow) {
  struct stat st;
  int rc = follow == FollowLink::kYes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return errno_error(errno);
  return from_stat(st);
}

Result<FileInfo> info_of_entry(FileRef folder, std::string_view name) {
  std::string text(name);
  if (text.empty() || text.find('/') != std::string::npos) return errno_error(EINVAL);
  struct stat st;
  if (::fstatat(folder.get(), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno_error(errno);
  return from_stat(st);
}

Result<std::filesystem::path> final_path(FileRef file, std::size_t max_bytes) {
  std::string self = "/proc/self/fd/" + std::to_string(file.get());
  // Left uninitialised: readlink says how much of it holds the name.
  std::unique_ptr<char[]> buffer(new char[max_bytes]);
  ssize_t n = ::readlink(self.c_str(), buffer.get(), max_bytes);
  if (n < 0) return errno_error(errno);
  // A result that fills the buffer may have been cut short.
  if (static_cast<std::size_t>(n) >= max_bytes) return errno_error(ENAMETOOLONG);
  // "pipe:[...]", "anon_inode:[...]": the descriptor holds no path.
  if (n == 0 || buffer[0] != '/') return errno_error(EINVAL);
  return std::filesystem::path(std::string(buffer.get(), static_cast<std::size_t>(n)));
}

Result<std::string> read_at_most(FileRef file, std::size_t limit,
                                 std::optional<std::uint64_t> size_hint) {
  const int fd = file.get();
  std::string bytes;
  // The size is only a hint for the first buffer: the file may grow or shrink meanwhile.
  struct stat st;
  if (!size_hint && ::fstat(fd, &st) == 0 && st.st_size >= 0)
    size_hint = static_cast<std::uint64_t>(st.st_size);
  std::size_t capacity = 4096;
  // One byte past the size, so the read that meets the end needs no larger buffer.
  if (size_hint)
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(*size_hint, limit)) + 1;
  capacity = std::min(std::max<std::size_t>(capacity, 512), limit);
  bytes.resize(capacity);
  std::size_t used = 0;
  while (used < limit) {
    if (used == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2));
    ssize_t n =
        retry_on_eintr([&] { return ::read(fd, bytes.data() + used, bytes.size() - used); });
    if (n < 0) return errno_error(errno);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace mv::platform
