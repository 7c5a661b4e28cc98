// Test fixture: a fresh workspace folder and a sibling folder outside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/temp_folder.h"
#include "workspace/path_rules.h"

namespace mv {

// Both folders lie under one ScopedTempFolder, so they go together when the fixture does; being
// siblings, no path inside outside() ever lies under root().
class TempWorkspace {
 public:
  TempWorkspace() {
    std::filesystem::create_directory(base_ / "ws");
    std::filesystem::create_directory(base_ / "outside");
    // Both folders exist by now, so they are stored as canonical_folder_path gives them, and tests
    // compare against those forms.
    root_ = *canonical_folder_path(base_ / "ws");
    outside_ = *canonical_folder_path(base_ / "outside");
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& outside() const { return outside_; }
  const std::filesystem::path& base() const { return base_.path(); }

  // The relative part is joined as given: ".." or an absolute path can lead out of root_.
  std::filesystem::path at(std::string_view relative) const { return root_ / relative; }

  void write(std::string_view relative, std::string_view bytes) const {
    std::filesystem::path path = at(relative);
    std::filesystem::create_directories(path.parent_path());
    testing::write_file(path, bytes);
  }
  void mkdir(std::string_view relative) const { std::filesystem::create_directories(at(relative)); }
  // The link is made at relative and points at target, for instance a path under outside() that
  // reaches out of the workspace.
  void link(std::string_view relative, const std::filesystem::path& target) const {
    std::filesystem::create_symlink(target, at(relative));
  }

 private:
  testing::ScopedTempFolder base_{"mv-ws-"};
  std::filesystem::path root_, outside_;
};

}  // namespace mv
