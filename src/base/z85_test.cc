#include "base/z85.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace mv {
namespace {

TEST(Z85, MatchesTheRfc32TestVector) {
  const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  auto decoded = z85_decode("HelloWorld");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(Z85, RoundTripsEveryLengthAndExtremes) {
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 64; n += 4) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    auto text = z85_encode(bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), n / 4 * 5);
    EXPECT_EQ(z85_decode(*text), bytes);
  }
  const std::vector<std::uint8_t> ones(4, 0xff), zeros(4, 0);
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  EXPECT_EQ(z85_encode(zeros), "00000");
  EXPECT_EQ(z85_decode("%nSc0"), ones);
}

TEST(Z85, RefusesWhatIsNotZ85) {
  const std::array<std::uint8_t, 3> three{1, 2, 3};
  EXPECT_FALSE(z85_encode(three));
  for (const char* bad : {"Hell", "Hello W", "Hell\"", "Hel~o", "#####"}) {
    EXPECT_FALSE(z85_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace mv
