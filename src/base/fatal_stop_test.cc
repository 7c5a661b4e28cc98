/*
 * fatal_stop's default file and line name this test file, and the process exits with status 101.
 */
#include "base/fatal_stop.h"

#include <gtest/gtest.h>

#include <string>

namespace mv {
namespace {

TEST(FatalStopDeathTest, SaysWhereAndWhyThenEndsWith101) {
  EXPECT_EXIT(fatal_stop(std::string("cannot go on: ") + "reason"), testing::ExitedWithCode(101),
              "fatal_stop_test\\.cc:[0-9]+: cannot go on: reason\n");
}

}  // namespace
}  // namespace mv
