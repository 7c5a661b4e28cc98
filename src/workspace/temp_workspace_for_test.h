// Test fixture: a fresh workspace folder and a sibling folder outside it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "workspace/path_rules.h"

namespace mv {

// Owns one temporary base folder that holds "ws" and "outside"; copying is deleted so only one
// destructor removes it.
class TempWorkspace {
 public:
  TempWorkspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-ws-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern needs writable data; on
    // failure the constructor throws instead of going on.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    std::filesystem::create_directory(base_ / "ws");
    std::filesystem::create_directory(base_ / "outside");
    // root() and outside() are canonical because resolve_workspace_path refuses a root given in
    // another spelling; base_ stays as mkdtemp returned it.
    root_ = *canonical_folder_path(base_ / "ws");
    outside_ = *canonical_folder_path(base_ / "outside");
  }
  ~TempWorkspace() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(base_, ec);
  }
  TempWorkspace(const TempWorkspace&) = delete;
  TempWorkspace& operator=(const TempWorkspace&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& outside() const { return outside_; }
  const std::filesystem::path& base() const { return base_; }

  // This joins the path without applying any path rule, so tests can reach names the rules refuse.
  std::filesystem::path at(std::string_view relative) const { return root_ / relative; }

  void write(std::string_view relative, std::string_view bytes) const {
    std::filesystem::path path = at(relative);
    // The parent folders are made first because ofstream does not create them.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  }
  void mkdir(std::string_view relative) const { std::filesystem::create_directories(at(relative)); }
  void link(std::string_view relative, const std::filesystem::path& target) const {
    // create_symlink accepts a target that does not exist, which is how the "dangling" link is
    // made.
    std::filesystem::create_symlink(target, at(relative));
  }

 private:
  std::filesystem::path base_, root_, outside_;
};

}  // namespace mv
