/*
 * Binds a source folder onto two others in a private mount namespace. It then checks that the
 * kernel answer and the mountinfo parser agree on each bind point, on folders inside or beside
 * them, and on / and /proc.
 */
#include "platform/mount_point.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/private_mounts.h"
#include "support/temp_folder.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

// The kernel's answer and the mount list's answer agree, for bind mounts on
// the same device too, and for names that the list writes escaped.
TEST(MountRoot, BindMountsAreMountRootsTheirContentsAreNot) {
  const testing::ScopedTempFolder folder("mv-mount-");
  // The path is resolved because mountinfo lists resolved paths and both checks compare exact
  // text.
  const fs::path base = fs::canonical(folder.path());
  // The last name holds a space, a backslash and a tab, all of which mountinfo writes escaped.
  for (const char* d : {"src/inner", "plain", "bound", "a b\\c\td"})
    fs::create_directories(base / d);
  std::string skipped = testing::in_private_mount_namespace([&](const testing::BindMount& bind) {
    ASSERT_TRUE(bind(base / "src", base / "bound"));
    ASSERT_TRUE(bind(base / "src", base / "a b\\c\td"));
    const std::string mountinfo = testing::read_file("/proc/thread-self/mountinfo");
    ASSERT_FALSE(mountinfo.empty());
    const struct {
      fs::path folder;
      bool mount_root;
    } cases[] = {
        {base / "bound", true},  {base / "a b\\c\td", true}, {base / "bound/inner", false},
        {base / "plain", false}, {base / "src", false},      {"/", true},
        {"/proc", true},
    };
    for (const auto& c : cases) {
      auto got = is_mount_root(c.folder);
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.mount_root) << c.folder;
      EXPECT_EQ(listed_as_mount_point(mountinfo, c.folder), c.mount_root) << c.folder;
    }
  });
  // An empty text means the namespace was set up; otherwise the returned reason is shown as a
  // skip.
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(MountRoot, AMissingFolderIsAnError) {
  EXPECT_FALSE(is_mount_root("/nonexistent-mv-folder/x").ok());
}

}  // namespace
}  // namespace mv::platform
