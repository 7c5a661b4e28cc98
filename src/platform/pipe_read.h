// Reading a pipe in chunks, with a signal that ends a read blocked on a pipe whose
// writer never closes it.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/unique_fd.h"

namespace mv::platform {

class ReadCancel {
 public:
  static std::optional<ReadCancel> create();
  // Every read waiting on this cancel, and every later one, ends at once.
  void raise() const;
  int fd() const { return fd_.get(); }

 private:
  explicit ReadCancel(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Up to `size` bytes; 0 at the end of the data, on a read error or once cancelled.
std::size_t read_chunk(int pipe, const ReadCancel& cancel, char* buffer, std::size_t size);

}  // namespace mv::platform
