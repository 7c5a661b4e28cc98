#include "workspace/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace mv {
namespace {

TEST(ShownText, WritesWhatBreaksALineOrTurnsTextAroundAsEscapes) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      // Printable text of any script stays as it is, JSON's own escapes too.
      {"git \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 \"a\\nb\\r\\u0001\"",
       "git \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 \"a\\nb\\r\\u0001\""},
      // Line and paragraph separators, next line, other controls.
      {"a\xE2\x80\xA8z", "a\\u2028z"},
      {"a\xE2\x80\xA9z", "a\\u2029z"},
      {"a\xC2\x85z", "a\\u0085z"},
      {"a\vz\fz\x1Cz\x7Fz\nz\tz", "a\\u000bz\\u000cz\\u001cz\\u007fz\\u000az\\u0009z"},
      // Bidirectional embeddings, overrides, isolates and marks.
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},
      // Other format characters: hidden ones, above U+FFFF as a surrogate pair.
      {"\xEF\xBB\xBF\xC2\xAD\xE2\x80\x8B\xF3\xA0\x81\x81", "\\ufeff\\u00ad\\u200b\\udb40\\udc41"},
      // Bytes that are not UTF-8 show as U+FFFD.
      {"a\xFFz", "a\xEF\xBF\xBDz"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_text(c.text), c.shown) << c.text;
}

TEST(ShownText, ALongTextIsCutAndSaysItsLength) {
  EXPECT_EQ(shown_text("abcd", 4), "abcd");
  EXPECT_EQ(shown_text("abcde", 4), "abcd\xE2\x80\xA6 (5 characters in all)");
  // Characters, not bytes; an escape counts as what it shows and is never split.
  EXPECT_EQ(shown_text("\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(shown_text("ab\xE2\x80\xA8z", 7), "ab\xE2\x80\xA6 (9 characters in all)");
  const std::string shown = shown_text(std::string(500000, 'a'));
  EXPECT_EQ(shown, std::string(kShownValueChars, 'a') + "\xE2\x80\xA6 (500000 characters in all)");
}

}  // namespace
}  // namespace mv
