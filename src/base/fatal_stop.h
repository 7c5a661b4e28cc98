// The one way the program stops on a failure nothing can recover from.
#pragma once

#include <string_view>

namespace mv {

// Writes "file:line: message" to stderr and ends the process with status 101
// at once: no destructor or exit handler runs, as other threads may still be
// using what they would tear down (or hold their locks). What such an end
// leaves, the next start clears (stale update files, command runs' groups).
// The builtins rather than std::source_location: clang 14 (the fuzz build,
// clang-tidy) cannot compile libstdc++ 12's <source_location>.
[[noreturn]] void fatal_stop(std::string_view message, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE());

}  // namespace mv
