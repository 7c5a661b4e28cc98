// The process's limit on open files: every request in flight holds a socket,
// and the common soft limit of 1,024 is far below what the system allows.
#pragma once

#include <cstdint>

namespace mv::platform {

// Raises the soft limit to the hard one; the soft limit in force afterwards.
std::uint64_t raise_open_file_limit();

}  // namespace mv::platform
