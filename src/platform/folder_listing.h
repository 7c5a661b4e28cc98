// Reading the entries of a folder through a descriptor already held open, so
// a rename of its path meanwhile cannot redirect the listing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace mv::platform {

class FolderListing {
 public:
  // Fails when the descriptor is not a readable folder.
  static Result<FolderListing> open(FileRef folder);
  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&& other) noexcept;
  ~FolderListing();

  // The next entry's name ("." and ".." never), none at the end; fails when
  // the system cannot read the next entry.
  Result<std::optional<std::string>> next();
  // Whether the entry, followed as the system resolves it, is a folder; false
  // when it cannot be examined.
  bool is_folder(std::string_view name) const;

 private:
  struct Held;
  explicit FolderListing(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace mv::platform
