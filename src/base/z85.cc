/*
 * Encodes bytes as Z85 text. Each four bytes are read as one big-endian 32-bit number and written
 * as five base-85 digits from the alphabet, most significant first.
 */
#include "base/z85.h"

#include <string_view>

namespace mv {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

}  // namespace

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  // Z85 has no padding, so a length that is not a multiple of four is refused.
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Digits are filled from the right. For example, 0xFFFFFFFF = 82·85⁴ + 23·85³ + 54·85² + 12·85
    // + 0 gives "%nSc0".
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

}  // namespace mv
