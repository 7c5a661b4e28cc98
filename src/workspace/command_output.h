// The one buffer that both output pipes of a command are drained into.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/wakeup_read.h"

namespace mv {

inline constexpr std::size_t kCommandOutputLimit = 50000;
// One byte past the limit only marks that the limit was passed.
inline constexpr std::size_t kCommandOutputKept = kCommandOutputLimit + 1;
inline constexpr std::size_t kCommandReadChunk = 4096;

class CommandOutput {
 public:
  // `passed` is raised when the buffer first holds more than the limit.
  explicit CommandOutput(const platform::Wakeup& passed) : passed_(passed) {}

  // Appends the part of a chunk that still fits; chunks of the two pipes interleave
  // in the order their readers take the lock.
  void append(std::string_view chunk);
  std::size_t size() const;
  // The first bytes, at most `limit` of them.
  std::string first(std::size_t limit) const;

  void reader_done();
  // True once `readers` readers are done, false when `wait` passed first.
  bool wait_for_readers(int readers, std::chrono::milliseconds wait);

 private:
  const platform::Wakeup& passed_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::string bytes_;
  int readers_done_ = 0;
};

// Body of a reader thread: reads the pipe in chunks until its end (or a cancel) and
// keeps reading and dropping once the buffer is full, so no writer blocks on it.
void pump_command_output(int pipe, CommandOutput& output, const platform::Wakeup& cancel);

// Valid UTF-8 with every invalid sequence, a character cut at the end included,
// replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace mv
