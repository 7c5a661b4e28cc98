#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/folder_listing.h"

namespace mv::platform {

std::optional<FolderListing> FolderListing::start(int folder) {
  // The listing owns a descriptor of its own: closedir must not close the caller's.
  int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::nullopt;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return std::nullopt;
  }
  ::rewinddir(dir);
  return FolderListing(dir);
}

std::optional<std::string> FolderListing::next() {
  while (dirent* entry = ::readdir(dir_.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    return std::string(entry->d_name);
  }
  return std::nullopt;
}

}  // namespace mv::platform
