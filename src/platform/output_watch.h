// The two output pipes of a started tree and the end of its first process,
// watched together by the one thread that runs the tree.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/process_tree.h"
#include "platform/unique_fd.h"

namespace mv::platform {

class OutputWatch {
 public:
  using Sink = std::function<void(std::string_view chunk)>;
  // Chunks of either pipe go to `sink` in the order they are read. The tree
  // must outlive every wait that watches its end.
  OutputWatch(UniqueFd out, UniqueFd err, const ProcessTree& tree, Sink sink);
  OutputWatch(const OutputWatch&) = delete;
  OutputWatch& operator=(const OutputWatch&) = delete;

  // Until both pipes reached the end of their data or failed.
  bool pipes_open() const;
  // Waits up to `wait` for output, or for the first process's end when `watch_end`,
  // and reads a chunk of each pipe that has one; true when the end was signalled.
  bool wait(std::chrono::milliseconds wait, bool watch_end);

 private:
  UniqueFd out_, err_;
  int end_;
  bool open_[2] = {true, true};
  Sink sink_;
};

}  // namespace mv::platform
