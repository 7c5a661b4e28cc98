/*
 * Builds crash-safe writes from raw system calls on held descriptors. open_or_make_folders opens
 * or creates a path one level at a time. write_file_durably creates or truncates a file, writes
 * it, syncs it, closes it and then syncs its folder. Each failure carries errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/durable_file.h"
#include "platform/eintr.h"

namespace mv::platform {
namespace {

Status status_of(int rc) {
  if (rc != 0) return errno_error(errno);
  return ok_status();
}

}  // namespace

Result<UniqueFd> open_or_make_folders(const std::filesystem::path& absolute) {
  if (!absolute.is_absolute()) return errno_error(EINVAL);
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // Links are followed either way: a folder that is there is opened in one call.
  if (UniqueFd whole(
          retry_on_eintr([&] { return ::openat(AT_FDCWD, absolute.c_str(), kFlags, 0); }));
      whole)
    return whole;
  // Any failure other than a missing piece ends the walk here, such as a file standing where a
  // folder should be.
  if (errno != ENOENT) return errno_error(errno);
  UniqueFd current(retry_on_eintr([&] { return ::openat(AT_FDCWD, "/", kFlags, 0); }));
  if (!current) return errno_error(errno);
  // relative_path drops the root, so /a/b walks a, then b. The empty piece left by a trailing
  // slash is skipped.
  for (const std::filesystem::path& piece : absolute.relative_path()) {
    const std::string& name = piece.native();
    if (name.empty() || name == ".") continue;
    UniqueFd next(retry_on_eintr([&] { return ::openat(current.get(), name.c_str(), kFlags, 0); }));
    if (!next && errno == ENOENT) {
      // EEXIST means another process made the folder after the failed open, so it is opened as
      // usual.
      if (::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return errno_error(errno);
      // Syncing the parent makes the new entry durable before anything is created inside it.
      MV_TRY(sync_folder(current));
      next.reset(retry_on_eintr([&] { return ::openat(current.get(), name.c_str(), kFlags, 0); }));
    }
    if (!next) return errno_error(errno);
    current = std::move(next);
  }
  return current;
}

Status write_file_durably(FileRef folder, std::string_view name, std::string_view bytes) {
  std::string text(name);
  // A name holding a slash is refused, so the file always lands directly in the held folder.
  if (text.empty() || text.find('/') != std::string::npos) return errno_error(EINVAL);
  UniqueFd file(retry_on_eintr([&] {
    // O_NOFOLLOW fails on a symbolic link at the name instead of writing through it.
    return ::openat(folder.get(), text.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  }));
  if (!file) return errno_error(errno);
  MV_TRY(write_all(file, bytes));
  MV_TRY(sync_file(file));
  // close() is never retried: after EINTR the descriptor is already gone.
  if (::close(file.release()) != 0 && errno != EINTR) return errno_error(errno);
  // The folder sync makes the file's entry durable, not only its bytes.
  return sync_folder(folder);
}

Status seek_to_start(FileRef file) {
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return errno_error(errno);
  return ok_status();
}

Status truncate_to_empty(FileRef file) {
  return status_of(retry_on_eintr([&] { return ::ftruncate(file.get(), 0); }));
}

Status write_all(FileRef file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = retry_on_eintr([&] { return ::write(file.get(), bytes.data(), bytes.size()); });
    if (n < 0) return errno_error(errno);
    // A write of zero bytes would loop forever, so it is reported as EIO.
    if (n == 0) return errno_error(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Status sync_file(FileRef file) {
  return status_of(retry_on_eintr([&] { return ::fsync(file.get()); }));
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
