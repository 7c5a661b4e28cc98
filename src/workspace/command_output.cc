/*
 * Keeps at most kCommandOutputKept bytes, and append trims each chunk to the room left: with
 * 49,990 bytes kept, a 20-byte chunk keeps 11.
 */
#include "workspace/command_output.h"

#include <algorithm>

namespace mv {

void CommandOutput::append(std::string_view chunk) {
  std::size_t room = kCommandOutputKept - std::min(bytes_.size(), kCommandOutputKept);
  bytes_.append(chunk.substr(0, std::min(room, chunk.size())));
}

std::string CommandOutput::first(std::size_t limit) const {
  return bytes_.substr(0, std::min(limit, bytes_.size()));
}

}  // namespace mv
