// Ed25519 signature checks, and the BLAKE2b hash that signed files carry, from
// the system's crypto library.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace mv::platform {

// Succeeds once the crypto library started, else says it cannot; the checks below
// need it.
Status signature_library_ready();

// The BLAKE2b-512 hash of data.
std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data);

// Whether signature is public_key's Ed25519 signature of message.
bool ed25519_signature_holds(std::span<const std::uint8_t, 32> public_key,
                             std::span<const std::uint8_t, 64> signature,
                             std::span<const std::uint8_t> message);

}  // namespace mv::platform
