// The system's real-time clock at its finest resolution.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace mv::platform {

// Nanoseconds since 1970-01-01 00:00 UTC, cut to a multiple of 100 (the 100 ns ticks
// that stored names were defined with); fails when the clock cannot be read or is set
// before 1970.
Result<std::uint64_t> precise_unix_time_ns();

}  // namespace mv::platform
