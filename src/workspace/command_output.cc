#include "workspace/command_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mv {

void CommandOutput::append(std::string_view chunk) {
  std::size_t room = kCommandOutputKept - std::min(bytes_.size(), kCommandOutputKept);
  bytes_.append(chunk.substr(0, std::min(room, chunk.size())));
}

std::string CommandOutput::first(std::size_t limit) const {
  return bytes_.substr(0, std::min(limit, bytes_.size()));
}

bool pump_command_output(int pipe, CommandOutput& output) {
  char chunk[kCommandReadChunk];
  ssize_t n;
  do n = ::read(pipe, chunk, sizeof chunk);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  output.append(std::string_view(chunk, static_cast<std::size_t>(n)));
  return true;
}

}  // namespace mv
