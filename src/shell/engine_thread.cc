/*
 * Prints where an engine call left its thread, then aborts the program.
 */
#include "shell/engine_thread.h"

#include <cstdio>
#include <cstdlib>

namespace mv {

void assert_engine_thread_failed(const char* where) {
  std::fprintf(stderr, "engine call off the main thread in %s\n", where);
  std::abort();
}

}  // namespace mv
