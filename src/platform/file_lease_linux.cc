#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <system_error>

#include "platform/file_lease.h"

namespace mv::platform {

Status take_lease(FileRef file, Lease lease) {
  const int fd = file.get();
  // The break notice would be SIGIO, whose default action ends the program. SIGURG is
  // ignored by default and the notice is not needed: the holder's close, moments
  // later, is what lets the waiting opener go on.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return errno_error(errno);
  int type = lease == Lease::kExclusive ? F_WRLCK : F_RDLCK;
  if (::fcntl(fd, F_SETLEASE, type) != 0) return errno_error(errno);
  return ok_status();
}

Result<bool> lease_held(FileRef file, Lease lease) {
  int type = ::fcntl(file.get(), F_GETLEASE);
  if (type < 0) return errno_error(errno);
  return type == (lease == Lease::kExclusive ? F_WRLCK : F_RDLCK);
}

}  // namespace mv::platform
