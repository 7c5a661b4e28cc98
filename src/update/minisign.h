// minisign signatures: Ed25519 over the BLAKE2b-512 prehash of the data
// ("ED") or over the data itself (legacy "Ed"), plus the global signature
// that binds the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace mv {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> public_key;
};

// The text of a public-key file: an untrusted comment line, then the key line.
Result<MinisignKey> parse_minisign_key_file(std::string_view text);
// The same file as one Base64 text, as the update settings carry it.
Result<MinisignKey> parse_minisign_key_base64(std::string_view base64);

// Checks the text of a .minisig file against data; the error is a short
// reason ("it was made with another key", …) for the caller to word.
Status verify_minisign(const MinisignKey& key, std::string_view signature_file,
                       std::span<const std::uint8_t> data);

}  // namespace mv
