/*
 * Makes private temporary folders with mkdtemp under the folder std::filesystem reports, and
 * removes folder trees while ignoring any errors.
 */
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/temp_folder.h"

namespace mv::platform {

Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix) {
  std::error_code ec;
  // mkdtemp replaces the six trailing X characters in place, so the name must be a writable
  // buffer.
  std::string name =
      (std::filesystem::temp_directory_path(ec) / (std::string(prefix) + "XXXXXX")).string();
  if (ec) return error(ec.message());
  // mkdtemp makes the folder 0700 whatever the umask.
  if (!::mkdtemp(name.data())) return error(std::strerror(errno));
  return std::filesystem::path(name);
}

void remove_folder_tree(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace mv::platform
