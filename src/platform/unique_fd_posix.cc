#include <unistd.h>

#include "platform/unique_fd.h"

namespace mv {

// A close that fails is not retried: Linux frees the descriptor regardless.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace mv
