#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/eintr.h"
#include "platform/output_watch.h"

namespace mv::platform {
namespace {

constexpr std::size_t kReadChunk = 4096;

// One chunk of the pipe to the sink; false at the end of the data or on a read error.
bool pump(int pipe, const OutputWatch::Sink& sink) {
  char chunk[kReadChunk];
  ssize_t n = retry_on_eintr([&] { return ::read(pipe, chunk, sizeof chunk); });
  if (n <= 0) return false;
  sink(std::string_view(chunk, static_cast<std::size_t>(n)));
  return true;
}

}  // namespace

OutputWatch::OutputWatch(UniqueFd out, UniqueFd err, const ProcessTree& tree, Sink sink)
    : out_(std::move(out)),
      err_(std::move(err)),
      end_(tree.end_signal().get()),
      sink_(std::move(sink)) {}

bool OutputWatch::pipes_open() const { return open_[0] || open_[1]; }

bool OutputWatch::wait(std::chrono::milliseconds wait, bool watch_end) {
  // A pipe polled no more stays open until the watch ends.
  pollfd fds[3] = {{open_[0] ? out_.get() : -1, POLLIN, 0},
                   {open_[1] ? err_.get() : -1, POLLIN, 0},
                   {end_, POLLIN, 0}};
  if (::poll(fds, watch_end ? 3 : 2, static_cast<int>(wait.count())) <= 0) return false;
  for (int i = 0; i < 2; ++i)
    if (fds[i].fd >= 0 && fds[i].revents != 0 && !pump(fds[i].fd, sink_)) open_[i] = false;
  return watch_end && fds[2].revents != 0;
}

}  // namespace mv::platform
