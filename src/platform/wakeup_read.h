// A wake-up that one thread raises and another waits on, and reading a pipe in
// chunks until its end or a raised wake-up (a writer that never closes the pipe).
#pragma once

#include <cstddef>
#include <optional>

#include "platform/unique_fd.h"

namespace mv::platform {

class Wakeup {
 public:
  static std::optional<Wakeup> create();
  // Every wait on it, and every later one, ends at once; it stays raised.
  void raise() const;
  int fd() const { return fd_.get(); }

 private:
  explicit Wakeup(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Up to `size` bytes; 0 at the end of the data, on a read error or once cancelled.
std::size_t read_chunk(int pipe, const Wakeup& cancel, char* buffer, std::size_t size);

}  // namespace mv::platform
