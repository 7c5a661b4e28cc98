// Reading the names in a held folder, in the order the file system lists them.
#pragma once

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>

namespace mv::platform {

class FolderListing {
 public:
  // Lists the folder that `folder` holds (the descriptor stays the caller's); none
  // when it cannot be listed (not a folder, or opened without read access).
  static std::optional<FolderListing> start(int folder);

  // The next name, "." and ".." never among them; none at the end or when the
  // listing fails.
  std::optional<std::string> next();

 private:
  struct Close {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  explicit FolderListing(DIR* dir) : dir_(dir) {}
  std::unique_ptr<DIR, Close> dir_;
};

}  // namespace mv::platform
