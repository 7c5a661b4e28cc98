#include "workspace/text_case.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace mv {
namespace {

// The name rules compare names after this mapping, so a name that lower-cases to a
// denied one only by the full mapping must map to it.
TEST(LowerCaseFull, MapsAsUnicodeDoesAndRefusesWhatIsNotUtf8) {
  const struct {
    std::string text, lower;
  } cases[] = {
      {"ID_RSA", "id_rsa"},
      {"\xC4\xB0", "i\xCC\x87"},  // İ: two code points
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"\xE2\x84\xAA", "k"},                                                     // Kelvin sign
      {"", ""},
  };
  for (const auto& c : cases) {
    Result<std::string> got = lower_case_full(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.lower) << c.text;
  }
  for (const std::string bad : {"\xFF", "a\xC3", "\xED\xA0\x80"}) {
    Result<std::string> got = lower_case_full(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.code(), std::errc::illegal_byte_sequence);
  }
}

}  // namespace
}  // namespace mv
