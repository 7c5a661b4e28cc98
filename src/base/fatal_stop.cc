#include "base/fatal_stop.h"

#include <cstdio>
#include <cstdlib>

namespace mv {

void fatal_stop(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "%s:%u: %.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace mv
