#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/durable_file.h"

namespace mv::platform {
namespace {

std::error_code from_errno(int error) { return {error, std::generic_category()}; }

int retry_open(int dirfd, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(dirfd, name, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Opened open_or_make_folders(const std::filesystem::path& absolute) {
  if (!absolute.is_absolute()) return Opened{UniqueFd(), from_errno(EINVAL)};
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  UniqueFd current(retry_open(AT_FDCWD, "/", kFlags, 0));
  if (!current) return Opened{UniqueFd(), from_errno(errno)};
  for (const std::filesystem::path& piece : absolute.relative_path()) {
    const std::string& name = piece.native();
    if (name.empty() || name == ".") continue;
    UniqueFd next(retry_open(current.get(), name.c_str(), kFlags, 0));
    if (!next && errno == ENOENT) {
      if (::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return Opened{UniqueFd(), from_errno(errno)};
      if (std::error_code failure = sync_folder(current.get())) return Opened{UniqueFd(), failure};
      next.reset(retry_open(current.get(), name.c_str(), kFlags, 0));
    }
    if (!next) return Opened{UniqueFd(), from_errno(errno)};
    current = std::move(next);
  }
  return Opened{std::move(current), {}};
}

std::error_code write_file_durably(int folder, std::string_view name, std::string_view bytes) {
  std::string text(name);
  if (text.empty() || text.find('/') != std::string::npos) return from_errno(EINVAL);
  UniqueFd file(retry_open(folder, text.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!file) return from_errno(errno);
  if (std::error_code failure = write_all(file.get(), bytes)) return failure;
  if (std::error_code failure = sync_file(file.get())) return failure;
  if (::close(file.release()) != 0 && errno != EINTR) return from_errno(errno);
  return sync_folder(folder);
}

std::error_code seek_to_start(int fd) {
  return ::lseek(fd, 0, SEEK_SET) == 0 ? std::error_code() : from_errno(errno);
}

std::error_code truncate_to_empty(int fd) {
  int rc;
  do rc = ::ftruncate(fd, 0);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? std::error_code() : from_errno(errno);
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    if (n == 0) return from_errno(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code sync_file(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? std::error_code() : from_errno(errno);
}

std::error_code sync_folder(int fd) {
  std::error_code failure = sync_file(fd);
  // EBADF: an O_PATH folder (no read access); EINVAL: no folder sync on this file system.
  if (failure == std::errc::bad_file_descriptor || failure == std::errc::invalid_argument)
    return {};
  return failure;
}

}  // namespace mv::platform
