#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folder_listing.h"

namespace mv::platform {

Result<FolderListing> FolderListing::open(int folder_fd) {
  // A descriptor of its own: closedir closes it, the caller's stays open.
  int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(std::strerror(errno));
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return error(std::strerror(err));
  }
  return FolderListing(dir);
}

Result<std::optional<std::string>> FolderListing::next() {
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir_.get());
    if (!entry) {
      if (errno != 0) return error(std::strerror(errno));
      return std::optional<std::string>();
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    return std::optional<std::string>(std::string(name));
  }
}

bool FolderListing::is_folder(std::string_view name) const {
  struct stat st;
  std::string n(name);
  return ::fstatat(::dirfd(dir_.get()), n.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace mv::platform
