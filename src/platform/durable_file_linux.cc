#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/durable_file.h"

namespace mv::platform {
namespace {

Status status_of(int rc) {
  if (rc != 0) return errno_error(errno);
  return ok_status();
}

int retry_open(int dirfd, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(dirfd, name, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<UniqueFd> open_or_make_folders(const std::filesystem::path& absolute) {
  if (!absolute.is_absolute()) return errno_error(EINVAL);
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // Links are followed either way: a folder that is there is opened in one call.
  if (UniqueFd whole(retry_open(AT_FDCWD, absolute.c_str(), kFlags, 0)); whole) return whole;
  if (errno != ENOENT) return errno_error(errno);
  UniqueFd current(retry_open(AT_FDCWD, "/", kFlags, 0));
  if (!current) return errno_error(errno);
  for (const std::filesystem::path& piece : absolute.relative_path()) {
    const std::string& name = piece.native();
    if (name.empty() || name == ".") continue;
    UniqueFd next(retry_open(current.get(), name.c_str(), kFlags, 0));
    if (!next && errno == ENOENT) {
      if (::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return errno_error(errno);
      MV_TRY(sync_folder(current));
      next.reset(retry_open(current.get(), name.c_str(), kFlags, 0));
    }
    if (!next) return errno_error(errno);
    current = std::move(next);
  }
  return current;
}

Status write_file_durably(FileRef folder, std::string_view name, std::string_view bytes) {
  std::string text(name);
  if (text.empty() || text.find('/') != std::string::npos) return errno_error(EINVAL);
  UniqueFd file(retry_open(folder.get(), text.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!file) return errno_error(errno);
  MV_TRY(write_all(file, bytes));
  MV_TRY(sync_file(file));
  if (::close(file.release()) != 0 && errno != EINTR) return errno_error(errno);
  return sync_folder(folder);
}

Status seek_to_start(FileRef file) {
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return errno_error(errno);
  return ok_status();
}

Status truncate_to_empty(FileRef file) {
  int rc;
  do rc = ::ftruncate(file.get(), 0);
  while (rc != 0 && errno == EINTR);
  return status_of(rc);
}

Status write_all(FileRef file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (n == 0) return errno_error(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Status sync_file(FileRef file) {
  int rc;
  do rc = ::fsync(file.get());
  while (rc != 0 && errno == EINTR);
  return status_of(rc);
}

Status sync_folder(FileRef folder) {
  Status synced = sync_file(folder);
  // EBADF: an O_PATH folder (no read access); EINVAL: no folder sync on this file system.
  if (!synced.ok() && (synced.code() == std::errc::bad_file_descriptor ||
                       synced.code() == std::errc::invalid_argument))
    return ok_status();
  return synced;
}

}  // namespace mv::platform
