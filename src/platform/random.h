// Random bytes from the system's secure source, and wiping secrets once used.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace mv::platform {

// Fills out with secure random bytes; fails only when the source cannot start.
Status fill_random(std::span<std::uint8_t> out);

// Overwrites bytes with zeros in a way the compiler may not drop.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace mv::platform
