/*
 * Both calls go through libsodium, and sodium_memzero does the wiping.
 */
#include <sodium.h>

#include "platform/random.h"

namespace mv::platform {

Status fill_random(std::span<std::uint8_t> out) {
  // sodium_init returns 1 when it has already run, so only a negative value is a failure.
  if (sodium_init() < 0) return error("the random source could not be initialised");
  randombytes_buf(out.data(), out.size());
  return ok_status();
}

void wipe(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

}  // namespace mv::platform
