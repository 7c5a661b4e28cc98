// Z85, the base-85 text encoding of ZeroMQ RFC 32.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

// Five characters per four bytes; none unless the length is a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// Four bytes per five characters; none for a bad length, character or group value.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace mv
