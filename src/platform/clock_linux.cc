/*
 * Reads CLOCK_REALTIME and cuts the reading down to whole 100 ns ticks.
 */
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace mv::platform {

Result<std::uint64_t> precise_unix_time_ns() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return errno_error(errno);
  if (now.tv_sec < 0) return error("the clock is set before 1970");
  std::uint64_t ns = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                     static_cast<std::uint64_t>(now.tv_nsec);
  // For example, a reading ending in ...456'789 ns becomes ...456'700.
  return ns - ns % 100;
}

}  // namespace mv::platform
