/*
 * Checks in a forked child that a soft limit lowered to 64 is raised to the hard limit, and that
 * the result matches what getrlimit then reports.
 */
#include "platform/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mv::platform {
namespace {

// In a child, so the test process keeps its own limits.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    // Exit 2 when the hard limit is below 64, since a soft limit of 64 could not then be set.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 64) ::_exit(2);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    Result<std::uint64_t> now = raise_open_file_limit();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    ::_exit(now.ok() && *now == after.rlim_max && after.rlim_cur == after.rlim_max ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace mv::platform
