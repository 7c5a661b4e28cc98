#include "base/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mv {
namespace {

TEST(Utf8, ValidityRefusesEveryIllFormedSequence) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii, longer than one eight-byte word", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {std::string("nul\0inside", 10), true},
      {"abcdefgh\x80", false},         // lone continuation after a fast-path word
      {"\xC0\xAF", false},             // overlong "/"
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xE2\x82", false},             // cut short at the end
      {"abcdefghijklmno\xC3", false},  // cut short after the fast path
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
    EXPECT_EQ(each_code_point(text, [](UChar32) { return true; }), valid) << text;
  }
}

TEST(Utf8, ValidityHoldsWhereverTheSequenceFallsInLongText) {
  // Each offset across the first runs of the fast path: at, inside and across their
  // ends, and in the short tail after the last whole run.
  const std::pair<std::string, bool> pieces[] = {
      {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\x80", false}, {"\xE2\x82", false}};
  for (const auto& [piece, valid] : pieces) {
    for (std::size_t at = 0; at + piece.size() <= 600; ++at) {
      std::string text(600, 'a');
      text.replace(at, piece.size(), piece);
      EXPECT_EQ(is_valid_utf8(text), valid) << "at " << at;
      EXPECT_EQ(each_code_point(text, [](UChar32) { return true; }), valid) << "at " << at;
    }
  }
}

TEST(Utf8, EachCodePointStopsWhereTheVisitorSays) {
  std::vector<UChar32> seen;
  EXPECT_FALSE(each_code_point("a\xC3\xA9z!", [&](UChar32 c) {
    seen.push_back(c);
    return c != 'z';
  }));
  EXPECT_EQ(seen, (std::vector<UChar32>{'a', 0xE9, 'z'}));
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  token\n", "token"},
      {"\xE3\x80\x80\xC2\xA0 in side \xE2\x80\xA8", "in side"},  // U+3000, U+00A0, U+2028
      {"\xEF\xBB\xBFkept", "\xEF\xBB\xBFkept"},                  // a byte-order mark is no space
      {" \t\r\n", ""},
      {"", ""},
      {" ok \xFF ", std::nullopt},
  };
  for (const auto& [text, trimmed] : cases) {
    auto got = trimmed_utf8(text);
    ASSERT_EQ(got.has_value(), trimmed.has_value()) << text;
    if (got) {
      EXPECT_EQ(*got, *trimmed) << text;
    }
  }
}

TEST(Utf8, FirstScalarsCountsScalarValuesNotBytes) {
  std::string e80;
  for (int i = 0; i < 80; ++i) e80 += "\xC3\xA9";
  EXPECT_EQ(first_scalars(e80, 80), e80);
  EXPECT_EQ(first_scalars(e80 + "x", 80), e80);
  EXPECT_EQ(first_scalars(std::string(100, 'a'), 80), std::string(80, 'a'));
  EXPECT_EQ(first_scalars("\xF0\x9F\x98\x80z", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(first_scalars("\xFF\xFFz", 1), "\xEF\xBF\xBD");
  EXPECT_EQ(path_text(std::filesystem::path("/x/\xFFy")), "/x/\xEF\xBF\xBDy");
}

// Each maximal ill-formed part becomes one U+FFFD, as ICU's converters count them.
TEST(Utf8, LossyTextReplacesEachIllFormedPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"ok\xC3", "ok\xEF\xBF\xBD"},                              // cut at the end
      {"\xF0\x9F\x98z", "\xEF\xBF\xBDz"},                        // one cut sequence, one mark
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // lone continuations
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace mv
