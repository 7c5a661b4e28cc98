/*
 * Builds the wake-up on a nonblocking eventfd and polls it beside the pipe, so another thread can
 * release a reader blocked on a pipe whose writer never closes.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/wakeup_read.h"

namespace mv::platform {

std::optional<Wakeup> Wakeup::create() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return std::nullopt;
  return Wakeup(std::move(fd));
}

void Wakeup::raise() const {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

std::size_t read_chunk(int pipe, const Wakeup& cancel, char* buffer, std::size_t size) {
  while (true) {
    pollfd wait[2] = {{pipe, POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    // A raised wake-up wins even when data is also waiting on the pipe.
    if (wait[1].revents) return 0;
    ssize_t n = ::read(pipe, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

}  // namespace mv::platform
