/*
 * Prints where and why to stderr, then ends the process at once with status 101.
 */
#include "base/fatal_stop.h"

#include <cstdio>
#include <cstdlib>

namespace mv {

void fatal_stop(std::string_view message, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %.*s\n", file, line, static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace mv
