#include "base/guarded_call.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace mv {
namespace {

// Names what was thrown, so a case sees that describe got the very exception.
Error name_thrown(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return error("bad_alloc");
  } catch (const std::exception& e) {
    return error(std::string("exception: ") + e.what());
  } catch (...) {
    return error("other");
  }
}

TEST(GuardedCall, AThrowBecomesTheDescribedErrorAndAnAnswerPassesUnchanged) {
  const struct {
    const char* name;
    std::function<Result<int>()> work;
    std::string expected;  // the error, or the value as text
  } cases[] = {
      {"value", [] { return Result<int>(7); }, "7"},
      {"its own error", [] { return Result<int>(error("refused")); }, "refused"},
      {"exception", []() -> Result<int> { throw std::runtime_error("broke"); }, "exception: broke"},
      {"allocation", []() -> Result<int> { throw std::bad_alloc(); }, "bad_alloc"},
      {"not an exception", []() -> Result<int> { throw 42; }, "other"},
  };
  for (const auto& c : cases) {
    Result<int> got = guarded_call(c.work, name_thrown);
    EXPECT_EQ(got.ok() ? std::to_string(*got) : got.error(), c.expected) << c.name;
  }
}

// A job that answers a Result of its own keeps it apart from the guard's: the
// blocking pool tells a job's refusal from a job that stopped.
TEST(GuardedCall, OnlyTheOuterResultIsTheGuards) {
  auto refusing = [] { return Result<Result<int>>(Result<int>(error("inner"))); };
  Result<Result<int>> kept = guarded_call(refusing, name_thrown);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->error(), "inner");

  int calls = 0;
  auto nothing = [&calls] { ++calls; };
  EXPECT_TRUE(guarded_call(nothing, name_thrown).ok());
  EXPECT_EQ(calls, 1);
  auto throwing = [] { throw std::logic_error("late"); };
  EXPECT_EQ(guarded_call(throwing, name_thrown).error(), "exception: late");
}

}  // namespace
}  // namespace mv
