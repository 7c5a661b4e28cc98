#include "base/json.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

// Within its budget a bounded parse reads exactly what parse_json reads.
TEST(ParseJsonBounded, AgreesWithParseJsonWithinItsBudget) {
  const char* texts[] = {
      "0",
      "-1.5e3",
      "\"a\\u00e9\"",
      "[]",
      "{}",
      R"({"b":[1,{"c":null}],"a":true})",
      "",
      "  ",
      "[1,]",
      "{\"a\":1}x",
      "nul",
      "\"\xff\"",
      "[1 2]",
      "{\"a\"}",
      "1 // note",
      "18446744073709551615",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto bounded = parse_json_bounded(text, 100);
    auto plain = parse_json(text);
    if (plain) {
      ASSERT_TRUE(bounded.ok());
      EXPECT_EQ(*bounded, *plain);
    } else {
      ASSERT_FALSE(bounded.ok());
      EXPECT_EQ(bounded.code(), JsonRefusal::kNotJson);
    }
  }
}

// Every scalar, array and object counts one; keys do not.
TEST(ParseJsonBounded, CountsEveryValue) {
  struct Case {
    const char* text;
    std::size_t values;
  };
  const Case cases[] = {
      {"7", 1},
      {"[]", 1},
      {"[0,0,0]", 4},
      {R"({"a":{},"b":[[]],"c":"x"})", 5},
      {R"([{"k":null},true,1.5,"s"])", 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_TRUE(parse_json_bounded(k.text, k.values).ok());
    auto over = parse_json_bounded(k.text, k.values - 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.code(), JsonRefusal::kTooManyValues);
  }
  // Past the budget nothing further is read: a fault after it goes unseen.
  auto early = parse_json_bounded("[0,0,0,oops", 2);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.code(), JsonRefusal::kTooManyValues);
}

}  // namespace
}  // namespace mv
