// Files for tests: a fresh folder that goes with its scope, and whole-file
// reads and writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mv::testing {

// A new, empty folder under the system temporary folder (named prefix + six
// random characters), removed with everything in it when the object goes.
// Throws when it cannot be made: a test cannot go on without it.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(std::string_view prefix = "mv-test-");
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// A fresh folder that TMPDIR names while the object lives, restored after: what
// the code under test, its engines and re-run children put there goes with it.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(std::string_view prefix = "mv-tmpdir-");
  ~ScopedTmpdir();
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  ScopedTempFolder folder_;
  std::optional<std::string> before_;
};

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file with bytes (its folder must exist); throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mv::testing
