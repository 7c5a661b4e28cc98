#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/durable_file.h"
#include "platform/eintr.h"
#include "platform/private_file.h"
#include "platform/unique_fd.h"

namespace mv::platform {
namespace {

constexpr std::size_t kTempSuffix = 6;  // mkstemp's "XXXXXX"

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes, syncs and closes; the first failure wins.
Status write_sync_close(UniqueFd fd, std::string_view bytes) {
  Status written = write_all(fd, bytes);
  if (written.ok()) written = sync_file(fd);
  // close() is never retried: after EINTR the descriptor is already gone.
  if (::close(fd.release()) != 0 && written.ok() && errno != EINTR) return error(last_error());
  return written;
}

// Where the folder refuses new names (a read-only folder holding a writable file),
// the file is rewritten in place: the new contents must still land.
Status write_in_place(const std::filesystem::path& file, std::string_view bytes) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return error(last_error());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return error(last_error());
  if (!S_ISREG(st.st_mode)) return error(std::make_error_code(std::errc::invalid_argument));
  MV_TRY(truncate_to_empty(fd));
  return write_sync_close(std::move(fd), bytes);
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit) {
  // O_NONBLOCK: a FIFO planted at the path must not stall the caller.
  // O_NOFOLLOW: a link planted there would make any file of the user's ours.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return error(last_error());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return error(last_error());
  if (S_ISDIR(st.st_mode)) return error(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return error(std::make_error_code(std::errc::invalid_argument));
  if (static_cast<std::uintmax_t>(st.st_size) > limit)
    return error(std::make_error_code(std::errc::file_too_large));
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = retry_on_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) return error(last_error());
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (bytes.size() > limit) return error(std::make_error_code(std::errc::file_too_large));
  }
  return bytes;
}

Status make_private_folder(const std::filesystem::path& folder) {
  // Parents made here are private too, as the XDG rules ask of a missing data folder.
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return error(last_error());
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return error(last_error());
  if (!S_ISDIR(st.st_mode)) return errno_error(ENOTDIR);
  if (::chmod(folder.c_str(), 0700) != 0) return error(last_error());
  return ok_status();
}

Status replace_file(const std::filesystem::path& file, std::string_view bytes,
                    std::string_view temp_prefix) {
  const std::filesystem::path dir = file.parent_path();
  std::string tmp = (dir / (std::string(temp_prefix) + std::string(kTempSuffix, 'X'))).string();
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));  // mode 0600
  if (!fd) return write_in_place(file, bytes);
  if (Status written = write_sync_close(std::move(fd), bytes); !written.ok()) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return write_in_place(file, bytes);
  }
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return error(last_error());
  return sync_folder(folder);
}

void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view temp_prefix) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* listing = ::fdopendir(dfd);
  if (!listing) {
    ::close(dfd);
    return;
  }
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name.size() != temp_prefix.size() + kTempSuffix || !name.starts_with(temp_prefix)) continue;
    struct stat st;
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace mv::platform
