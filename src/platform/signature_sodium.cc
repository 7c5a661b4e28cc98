/*
 * Backs the signature checks with libsodium: Ed25519 verification goes through its
 * detached-signature call, and BLAKE2b goes through its generic hash.
 */
#include <sodium.h>

#include "platform/signature.h"

namespace mv::platform {

// The header's fixed 32- and 64-byte spans depend on these sizes, so a library with other sizes
// fails to build.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);

Status signature_library_ready() {
  // sodium_init gives no reason of its own.
  if (sodium_init() < 0) return error("the signature library cannot start");
  return ok_status();
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data) {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<std::uint8_t, 64> digest;
  // A null key of length zero makes the hash unkeyed.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return digest;
}

bool ed25519_signature_holds(std::span<const std::uint8_t, 32> public_key,
                             std::span<const std::uint8_t, 64> signature,
                             std::span<const std::uint8_t> message) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace mv::platform
