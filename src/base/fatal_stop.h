// The one way the program stops on a failure nothing can recover from.
#pragma once

#include <source_location>
#include <string_view>

namespace mv {

// Writes "file:line: message" to stderr and ends the process with status 101
// at once: no destructor or exit handler runs, as other threads may still be
// using what they would tear down.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace mv
