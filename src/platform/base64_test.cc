#include "platform/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace mv::platform {
namespace {

TEST(Base64Test, DecodesOnlyStandardPaddedText) {
  const struct {
    std::string_view text;
    std::optional<std::string> bytes;  // none: refused
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"AP8+/w==", std::string("\x00\xff\x3e\xff", 4)},
      {"Zm8", std::nullopt},       // padding left out
      {"Zm8==", std::nullopt},     // padding too long
      {"Zm9v\n", std::nullopt},    // a line end after the text
      {"Zm 9v", std::nullopt},     // a space inside
      {"AP8-_w==", std::nullopt},  // the URL-safe alphabet
      {"Zm9v!", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Result<std::string> decoded = decode_base64(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(*decoded, *c.bytes);
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), "not Base64");
    }
  }
}

}  // namespace
}  // namespace mv::platform
