#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "platform/eintr.h"
#include "platform/file_info.h"
#include "platform/small_file.h"
#include "platform/unique_fd.h"

namespace mv::platform {

Result<std::string> read_small_file(const std::filesystem::path& path) {
  UniqueFd file(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file) return errno_error(errno);
  // The kernel makes these files up per read and gives them no size: read to the end.
  return read_at_most(file, SIZE_MAX, 0);
}

}  // namespace mv::platform
