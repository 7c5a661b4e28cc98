// The one buffer that both output pipes of a command are drained into.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mv {

inline constexpr std::size_t kCommandOutputLimit = 50000;
// One byte past the limit only marks that the limit was passed.
inline constexpr std::size_t kCommandOutputKept = kCommandOutputLimit + 1;

// Filled by the one thread that runs the command, so it needs no lock.
class CommandOutput {
 public:
  // Appends the part of a chunk that still fits, dropping the rest so that no
  // writer blocks; chunks of the two pipes interleave in the order they are read.
  void append(std::string_view chunk);
  std::size_t size() const { return bytes_.size(); }
  // The first bytes, at most `limit` of them.
  std::string first(std::size_t limit) const;

 private:
  std::string bytes_;
};

}  // namespace mv
