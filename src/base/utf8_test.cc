#include "base/utf8.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mv
