#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/eintr.h"
#include "platform/small_file.h"
#include "platform/unique_fd.h"

namespace mv::platform {

Result<std::string> read_small_file(const std::filesystem::path& path) {
  UniqueFd file(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file) return errno_error(errno);
  std::string text;
  char chunk[4096];
  // The kernel makes these files up per read: read until it says the end.
  for (;;) {
    ssize_t n = retry_on_eintr([&] { return ::read(file.get(), chunk, sizeof chunk); });
    if (n < 0) return errno_error(errno);
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace mv::platform
