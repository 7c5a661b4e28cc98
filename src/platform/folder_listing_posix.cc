/*
 * Implements FolderListing with a DIR stream kept in Held, which closes the stream when destroyed;
 * the class can be moved but not copied. open() opens a fresh descriptor for the same folder and
 * hands it to fdopendir. next() reads entries and skips the two dot names. is_folder() examines
 * entries relative to the stream's own descriptor.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/folder_listing.h"

namespace mv::platform {
struct FolderListing::Held {
  explicit Held(DIR* opened) : dir(opened) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { ::closedir(dir); }
  DIR* dir;
};

FolderListing::FolderListing(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FolderListing::FolderListing(FolderListing&& other) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&& other) noexcept = default;
FolderListing::~FolderListing() = default;

Result<FolderListing> FolderListing::open(FileRef folder) {
  // A descriptor of its own: closedir closes it, the caller's stays open.
  int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // errno is saved before close, which could overwrite it.
    int err = errno;
    ::close(fd);
    return errno_error(err);
  }
  return FolderListing(std::make_unique<Held>(dir));
}

Result<std::optional<std::string>> FolderListing::next() {
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno as it was at the end;
    // zeroing it first tells the two apart.
    errno = 0;
    dirent* entry = ::readdir(held_->dir);
    if (!entry) {
      if (errno != 0) return errno_error(errno);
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
  // Flags 0 follows a link at the name, so a link to a folder counts as a folder.
  return ::fstatat(::dirfd(held_->dir), n.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace mv::platform
