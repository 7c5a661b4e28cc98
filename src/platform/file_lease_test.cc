#include "platform/file_lease.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/temp_folder.h"

namespace mv::platform {
namespace {

// Another process's open, which starts the lease's break and does not wait for it.
bool other_open_refused(const char* path, int flags) {
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC);
    ::_exit(fd < 0 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another opener breaks a lease at once, long before its break time runs out: a
// lease being broken counts as lost, for a reader as for a writer.
TEST(FileLeaseTest, ALeaseIsHeldUntilAnotherOpenerBreaksIt) {
  const struct {
    const char* name;
    Lease lease;
    int own_flags, other_flags;
  } cases[] = {
      {"exclusive, another reader", Lease::kExclusive, O_RDWR, O_RDONLY},
      {"exclusive, another writer", Lease::kExclusive, O_RDWR, O_WRONLY},
      {"shared, another writer", Lease::kShared, O_RDONLY, O_WRONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mv::testing::ScopedTempFolder folder("mv-lease-");
    const std::string path = (folder / "f").string();
    mv::testing::write_file(path, "bytes");
    UniqueFd file(::open(path.c_str(), c.own_flags | O_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_TRUE(take_lease(file, c.lease).ok());
    Result<bool> held = lease_held(file, c.lease);
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(*held);
    ASSERT_TRUE(other_open_refused(path.c_str(), c.other_flags));
    held = lease_held(file, c.lease);
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(*held);
  }
}

TEST(FileLeaseTest, NoLeaseTakenIsNoneHeld) {
  mv::testing::ScopedTempFolder folder("mv-lease-");
  mv::testing::write_file(folder / "f", "bytes");
  UniqueFd file(::open((folder / "f").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file);
  Result<bool> held = lease_held(file, Lease::kExclusive);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(*held);
}

}  // namespace
}  // namespace mv::platform
