#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "base/path_split.h"
#include "platform/eintr.h"
#include "platform/guarded_open.h"

namespace mv::platform {
namespace {

constexpr std::uint64_t kNoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

int raw_openat2(int dirfd, const char* path, int flags, mode_t mode, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = flags & (O_CREAT | O_TMPFILE) ? mode : 0;
  how.resolve = resolve;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    // EAGAIN means a concurrent rename made the kernel unsure; a few retries settle it.
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || attempt == 8) return static_cast<int>(fd);
  }
}

// Splits "a/b/c" into names; refuses what openat2 would resolve specially or we
// would not: empty names (leading, trailing, doubled "/"), "." and "..".
bool split_names(std::string_view relative, std::vector<std::string>& names) {
  if (relative.empty()) return true;
  for (std::string_view name : split_at_slashes(relative)) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
      return false;
    names.emplace_back(name);
  }
  return true;
}

// Walks the folders before the last name one by one, each opened as itself.
Result<UniqueFd> walk_components(int folder, const std::vector<std::string>& names, int flags,
                                 mode_t mode) {
  if (names.empty()) {
    UniqueFd self(retry_on_eintr([&] { return ::openat(folder, ".", flags, mode); }));
    if (!self) return errno_error(errno);
    return self;
  }
  UniqueFd held;
  int current = folder;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    UniqueFd next(retry_on_eintr(
        [&] { return ::openat(current, names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); }));
    if (!next) return errno_error(errno);
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return errno_error(errno);
    if (S_ISLNK(st.st_mode)) return errno_error(ELOOP);
    if (!S_ISDIR(st.st_mode)) return errno_error(ENOTDIR);
    held = std::move(next);
    current = held.get();
  }
  UniqueFd fd(retry_on_eintr(
      [&] { return ::openat(current, names.back().c_str(), flags | O_NOFOLLOW, mode); }));
  if (!fd) return errno_error(errno);
  return fd;
}

Result<UniqueFd> open_names(int folder, std::string_view relative,
                            const std::vector<std::string>& names, int flags, mode_t mode,
                            PathWalk walk) {
  if (walk == PathWalk::kAuto)
    walk = kernel_has_openat2() ? PathWalk::kOpenat2 : PathWalk::kComponents;
  if (walk == PathWalk::kComponents) return walk_components(folder, names, flags, mode);
  std::string path = names.empty() ? std::string(".") : std::string(relative);
  UniqueFd fd(
      raw_openat2(folder, path.c_str(), flags | O_NOFOLLOW, mode, RESOLVE_BENEATH | kNoLinks));
  if (!fd) return errno_error(errno);
  return fd;
}

// Reopens a regular file held as O_PATH through its own /proc entry: the same inode,
// so nothing can be swapped in between the type check and the real open.
Result<UniqueFd> reopen(int path_fd, int flags) {
  char self[32] = "/proc/self/fd/";
  constexpr std::size_t kPrefix = sizeof "/proc/self/fd/" - 1;
  *std::to_chars(self + kPrefix, self + sizeof self - 1, path_fd).ptr = '\0';
  UniqueFd fd(retry_on_eintr([&] { return ::openat(AT_FDCWD, self, flags, 0); }));
  if (!fd) return errno_error(errno);
  return fd;
}

}  // namespace

bool kernel_has_openat2() {
  static const bool available = [] {
    int fd = raw_openat2(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, kNoLinks);
    if (fd < 0) return false;  // ENOSYS on old kernels, EPERM under some seccomp filters
    ::close(fd);
    return true;
  }();
  return available;
}

Result<UniqueFd> open_folder_following_links(const std::filesystem::path& folder) {
  UniqueFd fd(retry_on_eintr(
      [&] { return ::openat(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0); }));
  if (!fd) return errno_error(errno);
  return fd;
}

Result<UniqueFd> open_path_without_links(const std::filesystem::path& absolute, PathWalk walk) {
  const std::string& text = absolute.native();
  if (text.empty() || text.front() != '/') return errno_error(EINVAL);
  std::string_view relative(text);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::vector<std::string> names;
  if (!split_names(relative, names)) return errno_error(EINVAL);
  if (walk == PathWalk::kAuto)
    walk = kernel_has_openat2() ? PathWalk::kOpenat2 : PathWalk::kComponents;
  // Without O_DIRECTORY a link at the end comes back as itself, so it can be told
  // apart (ELOOP) from a file (ENOTDIR).
  if (walk == PathWalk::kOpenat2) {
    // From "/" nothing lies above, so the whole path is one openat2 from the start.
    UniqueFd fd(raw_openat2(AT_FDCWD, text.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, kNoLinks));
    if (!fd) return errno_error(errno);
    return fd;
  }
  UniqueFd top(
      retry_on_eintr([&] { return ::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0); }));
  if (!top) return errno_error(errno);
  return walk_components(top.get(), names, O_PATH | O_CLOEXEC, 0);
}

Result<UniqueFd> open_folder_without_links(const std::filesystem::path& absolute, PathWalk walk) {
  Result<UniqueFd> folder = open_path_without_links(absolute, walk);
  if (!folder.ok()) return folder;
  struct stat st;
  if (::fstat(folder->get(), &st) != 0) return errno_error(errno);
  if (S_ISLNK(st.st_mode)) return errno_error(ELOOP);
  if (!S_ISDIR(st.st_mode)) return errno_error(ENOTDIR);
  return folder;
}

Result<UniqueFd> open_beneath(FileRef folder, std::string_view relative, OpenMode mode,
                              PathWalk walk) {
  std::vector<std::string> names;
  if (!split_names(relative, names)) return errno_error(EINVAL);
  if (mode == OpenMode::kCreateNew) {
    // O_EXCL never follows a link at the end and only ever creates a regular file.
    return open_names(folder.get(), relative, names,
                      O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666, walk);
  }
  Result<UniqueFd> held = open_names(folder.get(), relative, names, O_PATH | O_CLOEXEC, 0, walk);
  if (!held.ok() || mode == OpenMode::kPath) return held;
  struct stat st;
  if (::fstat(held->get(), &st) != 0) return errno_error(errno);
  if (mode == OpenMode::kFolder) {
    if (!S_ISDIR(st.st_mode)) return held;
    UniqueFd listing(retry_on_eintr(
        [&] { return ::openat(held->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); }));
    // Without read permission the folder can still be verified, only not listed.
    if (!listing) return held;
    return listing;
  }
  if (S_ISDIR(st.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return held;
  return reopen_file(*held, mode);
}

Result<UniqueFd> reopen_file(FileRef path_fd, OpenMode mode) {
  int access = mode == OpenMode::kRead ? O_RDONLY : O_RDWR;
  return reopen(path_fd.get(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

Status make_folder_beneath(FileRef folder, std::string_view name) {
  std::vector<std::string> names;
  if (!split_names(name, names) || names.size() != 1) return errno_error(EINVAL);
  // mkdirat never follows a link at the name itself: an existing link gives EEXIST.
  if (::mkdirat(folder.get(), names[0].c_str(), 0777) != 0) return errno_error(errno);
  return ok_status();
}

std::string_view open_error_text(std::error_code error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category())
    return "uncategorized error";
  switch (error.value()) {
    case ENOENT:
    case ENOTDIR:
      return "entity not found";
    case EACCES:
    case EPERM:
    case EISDIR:
      return "permission denied";
    case EEXIST:
      return "entity already exists";
    case ENAMETOOLONG:
    case EILSEQ:  // a name the file system's encoding rules reject
      return "invalid filename";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    case ENOMEM:
      return "out of memory";
    case EROFS:
      return "read-only filesystem or storage medium";
    case ENOSPC:
    case EDQUOT:
      return "no storage space";
    case EINVAL:
      return "invalid input parameter";
    default:
      return "uncategorized error";
  }
}

}  // namespace mv::platform
