/*
 * Tests that a Reply answers once, even when dropped or moved, and tests the JSON dump, parse and
 * nesting check.
 */
#include "base/reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace mv {
namespace {

// Collects every answer the sender receives; its replies capture this, so they must end before the
// Recorder does.
struct Recorder {
  std::vector<Result<Json>> answers;
  Reply reply() {
    return Reply([this](Result<Json> r) { answers.push_back(std::move(r)); });
  }
};

TEST(Reply, AnswersExactlyOnce) {
  Recorder rec;
  {
    Reply r = rec.reply();
    r.resolve(Json{{"a", 1}});
    // This second answer is ignored, and only the resolve is recorded.
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(rec.answers[0].value(), (Json{{"a", 1}}));
}

TEST(Reply, DroppedUnansweredRejects) {
  Recorder rec;
  { Reply r = rec.reply(); }
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_FALSE(rec.answers[0].ok());
}

TEST(Reply, MovedFromDoesNotAnswer) {
  Recorder rec;
  {
    Reply a = rec.reply();
    // The moved-from a holds no sender, so its destruction adds no answer.
    Reply b = std::move(a);
    b.reject("no");
  }
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(rec.answers[0].error(), "no");
}

TEST(Json, DumpSortsKeysAndSurvivesInvalidUtf8) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = std::string("ok\xff\xfe");
  // Keys come out sorted, and each invalid byte becomes the replacement character U+FFFD.
  EXPECT_EQ(dump_json(v), "{\"alpha\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\",\"zeta\":1}");
}

TEST(Json, ParseRefusesPartialOrTrailingText) {
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("{\"a\":1} x").has_value());
  EXPECT_FALSE(parse_json("<html>").has_value());
  EXPECT_EQ(parse_json(" [1,2] ").value(), (Json{1, 2}));
}

TEST(Json, NestingLimitCountsOnlyStructureOutsideStrings) {
  struct Case {
    std::string text;
    int limit;
    bool exceeds;
  };
  // Each case gives the deepest nesting allowed; a greater depth exceeds it, but brackets inside
  // strings do not count.
  const Case cases[] = {
      {"[[1]]", 2, false},
      {"[[[1]]]", 2, true},
      {"{\"a\":{\"b\":[]}}", 3, false},
      {"{\"a\":{\"b\":[]}}", 2, true},
      {"[\"[[[[\"]", 1, false},     // brackets inside a string
      {"[\"\\\"[[[\"]", 1, false},  // an escaped quote does not end the string
      {"[[],[],[]]", 2, false},     // siblings do not add up
      {std::string(100000, '['), 1000, true},
  };
  for (const Case& c : cases) EXPECT_EQ(json_nesting_exceeds(c.text, c.limit), c.exceeds) << c.text;
}

}  // namespace
}  // namespace mv
