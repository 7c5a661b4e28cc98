#include <time.h>

#include "platform/clock.h"

namespace mv::platform {

std::uint64_t precise_unix_time_ns() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  std::uint64_t ns = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                     static_cast<std::uint64_t>(now.tv_nsec);
  return ns - ns % 100;
}

}  // namespace mv::platform
