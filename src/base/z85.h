// Z85, the base-85 text encoding of ZeroMQ RFC 32.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace mv {

// Five characters per four bytes; none unless the length is a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace mv
