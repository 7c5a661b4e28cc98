#include "platform/run_cgroup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <system_error>

namespace mv::platform {
namespace {

TEST(RunCgroupTest, AProcesssUnifiedGroupOrWhyItHasNone) {
  const CgroupPlaces& places = cgroup_places();
  if (!places.unified) GTEST_SKIP() << "this process is in no cgroup v2 group here";
  // This process's own group, or the leaf below it once it moved there.
  Result<std::filesystem::path> own = unified_group_of(::getpid());
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_TRUE(std::filesystem::is_directory(*own)) << *own;
  EXPECT_EQ(own->string().rfind(places.unified_mount, 0), 0u) << *own;
  // No process ever has the largest number.
  Result<std::filesystem::path> gone = unified_group_of(std::numeric_limits<pid_t>::max());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace mv::platform
