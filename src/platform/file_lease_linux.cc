#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "platform/file_lease.h"

namespace mv::platform {

std::error_code take_lease(int fd, Lease lease) {
  // The break notice would be SIGIO, whose default action ends the program. SIGURG is
  // ignored by default and the notice is not needed: the holder's close, moments
  // later, is what lets the waiting opener go on.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return {errno, std::generic_category()};
  int type = lease == Lease::kExclusive ? F_WRLCK : F_RDLCK;
  if (::fcntl(fd, F_SETLEASE, type) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace mv::platform
