/*
 * Checks find_ascii_ignoring_case against a slow reference that lower-cases a copy and calls
 * std::string::find, on hand-picked cases and on seeded random text. It also checks is_ascii on
 * both sides of the high bit.
 */
#include "workspace/ascii_match.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

namespace mv {
namespace {

// Agrees with the function under test only for queries already in lower case, which every caller
// here passes.
std::size_t reference_find(const std::string& text, std::size_t from, const std::string& query) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(query, from);
}

TEST(AsciiMatchTest, FindsWhatALowerCasedCopyWould) {
  struct Case {
    std::string text, query;
    std::size_t from;
  };
  // Forty padding bytes push matches past the 16-byte blocks, into the byte-by-byte tail or across
  // a block edge.
  const std::string pad(40, 'x');
  const Case cases[] = {
      {"Total = 1", "total", 0},
      {pad + "grand_TOTAL", "total", 0},  // in the tail after the last full block
      {std::string(14, '.') + "NeEdLe" + pad, "needle", 0},  // across a block boundary
      {"@` [{ ]} ^~", "`", 0},                               // bytes 0x20 apart that are no letters
      {"@@@@@@@@@@@@@@@@@@@@", "`", 0},
      {"[[[[[[[[[[[[[[[[[[[[{", "{", 0},
      {"abcabcabc" + pad, "abc", 4},
      {"short", "longer than the text", 0},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "ab", 0},
      {"end", "end", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.query);
    EXPECT_EQ(find_ascii_ignoring_case(c.text, c.from, c.query),
              reference_find(c.text, c.from, c.query));
  }
}

TEST(AsciiMatchTest, AgreesWithTheReferenceOnRandomText) {
  // A fixed seed makes every failure repeatable.
  std::mt19937 random(7);
  // Besides letters of both cases, the alphabet holds '@' and '`', '[' and '{', and '_' and 0x7f:
  // pairs 0x20 apart that are not letters, so wrong case folding shows up.
  const std::string alphabet = "aAbB@`[{_ \n\x7f";
  auto pick = [&](std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    // Texts of 0 to 79 bytes and queries of 1 to 4 bytes exercise both the block loop and the
    // tail.
    std::string text = pick(random() % 80);
    std::string query = pick(1 + random() % 4);
    for (char& c : query) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t from = text.empty() ? 0 : random() % text.size();
    ASSERT_EQ(find_ascii_ignoring_case(text, from, query), reference_find(text, from, query))
        << text << " / " << query << " from " << from;
  }
}

TEST(AsciiMatchTest, TellsAsciiFromOtherText) {
  EXPECT_TRUE(is_ascii(""));
  // 0x7f is still ASCII; a high-bit byte fails whether it sits after the last full block or at the
  // very start.
  EXPECT_TRUE(is_ascii(std::string(100, 'a') + "\x7f"));
  EXPECT_FALSE(is_ascii(std::string(100, 'a') + "\xc3\xa9"));
  EXPECT_FALSE(is_ascii("\x80" + std::string(31, 'a')));
}

}  // namespace
}  // namespace mv
