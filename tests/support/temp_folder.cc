/*
 * Makes and removes the scoped test folders, points TMPDIR at one of them while a ScopedTmpdir
 * lives, and reads or writes whole files as raw bytes. Creating a folder throws on failure.
 * Removing one and restoring TMPDIR report nothing.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace mv::testing {

ScopedTempFolder::ScopedTempFolder(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so after success pattern holds
  // the path of the folder it made; on failure errno carries the reason into the exception.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

ScopedTempFolder::~ScopedTempFolder() {
  std::error_code ec;  // a test that made a folder unreadable still ends cleanly
  std::filesystem::remove_all(path_, ec);
}

ScopedTmpdir::ScopedTmpdir(std::string_view prefix) : folder_(prefix) {
  // An unset TMPDIR leaves before_ empty, and the destructor then unsets the variable rather than
  // setting it to an empty value.
  if (const char* value = std::getenv("TMPDIR")) before_ = value;
  ::setenv("TMPDIR", folder_.path().c_str(), 1);
}

// The body runs before the member folder_ is destroyed, so TMPDIR stops naming the folder before
// the folder is removed.
ScopedTmpdir::~ScopedTmpdir() {
  if (before_)
    ::setenv("TMPDIR", before_->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check means a failure while flushing the buffered bytes also sets the
  // stream's fail state and throws.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace mv::testing
