/*
 * Checks z85_encode against the RFC 32 test vector, against a decoder written here for lengths 0
 * to 64, against the all-ones and all-zero words, and against a length that is not a multiple of
 * four.
 */
#include "base/z85.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace mv {
namespace {

// The bytes Z85 text stands for, read digit by digit from the alphabet.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i + 5 <= text.size(); i += 5) {
    std::uint64_t value = 0;
    // Each five characters are read back as one base-85 number, with find giving each digit's
    // index in the alphabet.
    for (size_t d = 0; d < 5; ++d) value = value * 85 + kAlphabet.find(text[i + d]);
    // The number's low 32 bits are emitted most significant byte first, mirroring the encoder's
    // packing.
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

TEST(Z85, MatchesTheRfc32TestVector) {
  const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(Z85, RoundTripsEveryLengthAndExtremes) {
  // A fixed seed keeps the random bytes the same on every run.
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 64; n += 4) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    auto text = z85_encode(bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), n / 4 * 5);
    EXPECT_EQ(bytes_of(*text), bytes);
  }
  const std::vector<std::uint8_t> ones(4, 0xff), zeros(4, 0);
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  EXPECT_EQ(z85_encode(zeros), "00000");
}

TEST(Z85, EncodesOnlyWholeGroupsOfFour) {
  const std::array<std::uint8_t, 3> three{1, 2, 3};
  EXPECT_FALSE(z85_encode(three));
}

}  // namespace
}  // namespace mv
