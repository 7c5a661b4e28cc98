// The process's limit on open files: every request in flight holds a socket,
// and the common soft limit of 1,024 is far below what the system allows.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace mv::platform {

// Raises the soft limit to the hard one where it may; the soft limit in force
// afterwards, else why the limits cannot be read.
Result<std::uint64_t> raise_open_file_limit();

}  // namespace mv::platform
