/*
 * Checks the guarded opens against a temporary workspace that holds a file, a nested folder, links
 * inside, outside and dangling, a hard link to a file outside, and a FIFO. Each walk mode runs as
 * its own instantiation. The file and folder tables pair a relative path and an access with the
 * exact error text, or with an empty string for success. Successful opens are also checked for
 * their access mode and close-on-exec flag. Further tests swap the root or parts of it for links
 * after resolution, and they call verify_handle_in_workspace directly with descriptors that only a
 * check on the handle can refuse.
 */
#include "workspace/workspace_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/guarded_open.h"
#include "support/temp_workspace.h"
#include "workspace/path_rules.h"

namespace mv {
namespace {

using platform::PathWalk;

// These copy the texts in workspace_open.cc, and every comparison is exact, so a change of wording
// there must be made here as well.
constexpr char kOutside[] = "Linked file or path outside the selected workspace";
constexpr char kNotRegular[] = "Not a regular file";

// Any walk other than kOpenat2 is named Components, which fits because only the two values
// instantiated below ever reach it.
std::string walk_name(const ::testing::TestParamInfo<PathWalk>& info) {
  return info.param == PathWalk::kOpenat2 ? "Openat2" : "Components";
}

class GuardedOpenTest : public ::testing::TestWithParam<PathWalk> {
 protected:
  void SetUp() override {
    // A skip in SetUp ends the test before its body, so on an older kernel the openat2 instance is
    // reported as skipped, not failed.
    if (GetParam() == PathWalk::kOpenat2 && !platform::kernel_has_openat2())
      GTEST_SKIP() << "kernel without openat2";
    ws_.write("a.txt", "alpha");
    ws_.mkdir("sub/inner");
    ws_.write("sub/inner/b.txt", "beta");
    // This gives the links and the hard link below a target outside the root, one the workspace
    // must never reach.
    std::ofstream(ws_.outside() / "secret") << "secret";
    ws_.link("file_link", ws_.root() / "a.txt");
    ws_.link("dir_link", ws_.root() / "sub");
    ws_.link("out_link", ws_.outside());
    // Nothing ever creates base()/missing, so this link dangles; the tables use it to show that a
    // link is refused without its target being consulted.
    ws_.link("dangling", ws_.base() / "missing");
    // This adds a second name inside the root for a file outside it. Its path lies under the root,
    // so only the one-link rule can refuse it.
    std::filesystem::create_hard_link(ws_.outside() / "secret", ws_.at("hard_out"));
    // A plain read-only open of a FIFO waits for a writer; the tables expect this one refused
    // without that wait.
    ASSERT_EQ(mkfifo(ws_.at("fifo").c_str(), 0600), 0);
  }
  // Both helpers pass the instance's walk mode, so every table row runs once per walk.
  Result<UniqueFd> open_file(std::string_view relative, FileAccess access = FileAccess::kRead) {
    return open_file_in_workspace(ws_.root(), ws_.at(relative), access, GetParam());
  }
  Result<UniqueFd> open_dir(const std::filesystem::path& path) {
    return open_workspace_dir(ws_.root(), path, GetParam());
  }
  TempWorkspace ws_;
};

struct OpenCase {
  std::string relative;
  FileAccess access;
  std::string expected;  // "" when the open succeeds
};

TEST_P(GuardedOpenTest, FileTable) {
  // The rows share one workspace and run in order. The kWriteNew row creates sub/new.txt, and no
  // later row names that file. The folder rows and the empty path, which names the root itself,
  // expect the open's own failure text rather than kNotRegular.
  const OpenCase cases[] = {
      {"a.txt", FileAccess::kRead, ""},
      {"sub/inner/b.txt", FileAccess::kWrite, ""},
      {"sub/new.txt", FileAccess::kWriteNew, ""},
      {"sub", FileAccess::kRead, "Cannot open workspace file: permission denied"},
      {"sub", FileAccess::kWrite, "Cannot open workspace file: permission denied"},
      {"", FileAccess::kRead, "Cannot open workspace file: permission denied"},
      {"missing.txt", FileAccess::kRead, "Cannot open workspace file: entity not found"},
      {"missing.txt", FileAccess::kWrite, "Cannot open workspace file: entity not found"},
      {"nodir/x.txt", FileAccess::kWriteNew, "Cannot open workspace file: entity not found"},
      {"a.txt/x", FileAccess::kRead, "Cannot open workspace file: entity not found"},
      {"a.txt", FileAccess::kWriteNew, "Cannot open workspace file: entity already exists"},
      {std::string(300, 'n'), FileAccess::kRead, "Cannot open workspace file: invalid filename"},
      // A link at the end is opened as itself and refused, never followed.
      {"file_link", FileAccess::kRead, kNotRegular},
      {"file_link", FileAccess::kWrite, kNotRegular},
      {"dangling", FileAccess::kRead, kNotRegular},
      {"file_link", FileAccess::kWriteNew, "Cannot open workspace file: entity already exists"},
      {"dangling", FileAccess::kWriteNew, "Cannot open workspace file: entity already exists"},
      // A link on the way is refused, wherever it points.
      {"dir_link/inner/b.txt", FileAccess::kRead, kOutside},
      {"out_link/secret", FileAccess::kRead, kOutside},
      {"out_link/new", FileAccess::kWriteNew, kOutside},
      {"hard_out", FileAccess::kRead, kOutside},
      {"hard_out", FileAccess::kWrite, kOutside},
      // Neither blocks nor opens the FIFO.
      {"fifo", FileAccess::kRead, kNotRegular},
      {"fifo", FileAccess::kWrite, kNotRegular},
  };
  for (const OpenCase& c : cases) {
    Result<UniqueFd> got = open_file(c.relative, c.access);
    if (c.expected.empty()) {
      ASSERT_TRUE(got.ok()) << c.relative << ": " << got.error();
      // A read opens O_RDONLY, while both write kinds open O_RDWR, so this expectation holds for
      // kWrite and kWriteNew alike.
      int flags = fcntl(got->get(), F_GETFL);
      EXPECT_EQ(flags & O_ACCMODE, c.access == FileAccess::kRead ? O_RDONLY : O_RDWR);
      // Close-on-exec keeps the held file from passing to a child program.
      EXPECT_TRUE(fcntl(got->get(), F_GETFD) & FD_CLOEXEC) << c.relative;
    } else {
      ASSERT_FALSE(got.ok()) << c.relative;
      EXPECT_EQ(got.error(), c.expected) << c.relative;
    }
  }
  // The out_link/new row was refused for the link on its way; this confirms nothing was created at
  // the link's target.
  EXPECT_FALSE(std::filesystem::exists(ws_.at("out_link/new")));
}

TEST_P(GuardedOpenTest, DeviceNodeIsNeverOpened) {
  // /dev/null's numbers: a device whose open is harmless if the guard failed.
  if (mknod(ws_.at("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot create device nodes here";
  // The type is refused for both access kinds, so neither a read nor a write reaches the device.
  EXPECT_EQ(open_file("null").error(), kNotRegular);
  EXPECT_EQ(open_file("null", FileAccess::kWrite).error(), kNotRegular);
}

// Each path fails relative_under before the root is opened: a file outside, a sibling whose name
// only begins with the root's (root + "2"), and the root's parent.
TEST_P(GuardedOpenTest, PathsOutsideTheRootAreRefusedWithoutOpening) {
  for (const std::filesystem::path& path :
       {ws_.outside() / "secret", std::filesystem::path(ws_.root().native() + "2"),
        ws_.root().parent_path()}) {
    EXPECT_EQ(open_file_in_workspace(ws_.root(), path, FileAccess::kRead, GetParam()).error(),
              kOutside);
    EXPECT_EQ(open_workspace_dir(ws_.root(), path, GetParam()).error(), kOutside);
  }
}

TEST_P(GuardedOpenTest, RootReplacedByLinkIsRefused) {
  const std::filesystem::path moved = ws_.base() / "moved";
  // After this, the root's path names a link to the moved folder. open_folder_without_links
  // refuses that link, so every open through it, of a file or a folder, reports kOutside.
  std::filesystem::rename(ws_.root(), moved);
  std::filesystem::create_symlink(moved, ws_.root());
  EXPECT_EQ(open_file("a.txt").error(), kOutside);
  EXPECT_EQ(open_dir(ws_.root()).error(), kOutside);
  EXPECT_EQ(open_dir(ws_.at("sub")).error(), kOutside);
}

TEST_P(GuardedOpenTest, WhatBecomesALinkAfterResolvingIsRefusedWhenOpened) {
  // The paths are resolved while the tree is still plain. The swaps that follow fall between
  // resolution and open, which is the window the guarded open must cover.
  Result<std::filesystem::path> file = resolve_workspace_path(ws_.root(), "a.txt", AllowRoot::kNo);
  Result<std::filesystem::path> deep =
      resolve_workspace_path(ws_.root(), "sub/inner/b.txt", AllowRoot::kNo);
  Result<std::filesystem::path> folder =
      resolve_workspace_path(ws_.root(), "sub/inner", AllowRoot::kNo);
  ASSERT_TRUE(file.ok() && deep.ok() && folder.ok());
  std::filesystem::remove(ws_.at("a.txt"));
  ws_.link("a.txt", ws_.outside() / "secret");
  std::filesystem::rename(ws_.at("sub"), ws_.at("sub_moved"));
  ws_.link("sub", ws_.root() / "sub_moved");  // even a link that stays inside
  // a.txt is now a link at the end; it is opened as itself and refused by its type.
  EXPECT_EQ(open_file_in_workspace(ws_.root(), *file, FileAccess::kRead, GetParam()).error(),
            kNotRegular);
  // The link now occupies the name, so creating anew fails as an existing entry.
  EXPECT_EQ(open_file_in_workspace(ws_.root(), *file, FileAccess::kWriteNew, GetParam()).error(),
            "Cannot open workspace file: entity already exists");
  // sub is now a link on the way, so the deep file is refused even though the link leads back
  // inside.
  EXPECT_EQ(open_file_in_workspace(ws_.root(), *deep, FileAccess::kWrite, GetParam()).error(),
            kOutside);
  EXPECT_EQ(open_workspace_dir(ws_.root(), *folder, GetParam()).error(), kOutside);
}

TEST_P(GuardedOpenTest, FolderTable) {
  // Unlike a file open, a folder open reports kOutside for a link at the end too (dir_link,
  // out_link, dangling). Names that are missing give the verification text, with no reason from
  // the system.
  const struct {
    std::string relative;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"sub/inner", ""},
      {"a.txt", ""},  // passes; the caller's use as a folder fails on its own
      {"dir_link", kOutside},
      {"out_link", kOutside},
      {"dangling", kOutside},
      {"missing", "Cannot verify workspace directory"},
      {"missing/deeper", "Cannot verify workspace directory"},
      {"a.txt/below", "Cannot verify workspace directory"},
      // A link on the way is refused as it is for a file, wherever it points.
      {"dir_link/inner", kOutside},
      {"out_link/dir", kOutside},
      {"fifo", ""},  // held as O_PATH only: never opened, cannot block
  };
  for (const auto& c : cases) {
    Result<UniqueFd> got = open_dir(ws_.at(c.relative));
    if (c.expected.empty()) {
      ASSERT_TRUE(got.ok()) << c.relative << ": " << got.error();
      EXPECT_TRUE(fcntl(got->get(), F_GETFD) & FD_CLOEXEC);
    } else {
      ASSERT_FALSE(got.ok()) << c.relative;
      EXPECT_EQ(got.error(), c.expected) << c.relative;
    }
  }
  // A folder is readable for listing through the held descriptor.
  Result<UniqueFd> sub = open_dir(ws_.at("sub"));
  ASSERT_TRUE(sub.ok());
  struct stat st;
  // fstatat relative to the held descriptor reaches the nested file, so the folder works as a base
  // for later opens.
  EXPECT_EQ(fstatat(sub->get(), "inner/b.txt", &st, AT_SYMLINK_NOFOLLOW), 0);
  // A clear O_PATH bit means the folder was really opened and can be listed, unlike the FIFO row
  // above.
  EXPECT_EQ(fcntl(sub->get(), F_GETFL) & O_PATH, 0);
}

// Every GuardedOpenTest runs under both walk modes, labelled by walk_name.
INSTANTIATE_TEST_SUITE_P(Walks, GuardedOpenTest,
                         ::testing::Values(PathWalk::kOpenat2, PathWalk::kComponents), walk_name);

class VerifyHandleTest : public ::testing::Test {
 protected:
  TempWorkspace ws_;
};

// Each descriptor here comes from a plain open, outside the guarded path, so the handle check
// alone decides whether it is accepted.
TEST_F(VerifyHandleTest, RefusesWhatTheNameCheckCannotSee) {
  ws_.write("one", "1");
  ws_.write("two", "2");
  std::filesystem::create_hard_link(ws_.at("two"), ws_.at("two_again"));
  std::ofstream(ws_.outside() / "o") << "o";
  ws_.write("gone", "g");
  auto fd_of = [](const std::filesystem::path& p) { return UniqueFd(open(p.c_str(), O_RDONLY)); };

  UniqueFd one = fd_of(ws_.at("one"));
  EXPECT_TRUE(verify_handle_in_workspace(one, ws_.root(), SingleLink::kYes).ok());
  UniqueFd two = fd_of(ws_.at("two"));
  // two has a second name, so it fails only when exactly one link is demanded.
  EXPECT_EQ(verify_handle_in_workspace(two, ws_.root(), SingleLink::kYes).error(), kOutside);
  EXPECT_TRUE(verify_handle_in_workspace(two, ws_.root(), SingleLink::kNo).ok());
  UniqueFd out = fd_of(ws_.outside() / "o");
  EXPECT_EQ(verify_handle_in_workspace(out, ws_.root(), SingleLink::kNo).error(), kOutside);
  UniqueFd root = fd_of(ws_.root());
  // The root itself passes with SingleLink::kNo, while its parent lies outside it.
  EXPECT_TRUE(verify_handle_in_workspace(root, ws_.root(), SingleLink::kNo).ok());
  UniqueFd parent = fd_of(ws_.root().parent_path());
  EXPECT_EQ(verify_handle_in_workspace(parent, ws_.root(), SingleLink::kNo).error(), kOutside);
  // The kernel calls a deleted file "name (deleted)": no path leads back to it.
  UniqueFd gone = fd_of(ws_.at("gone"));
  std::filesystem::remove(ws_.at("gone"));
  EXPECT_EQ(verify_handle_in_workspace(gone, ws_.root(), SingleLink::kNo).error(),
            "Cannot verify the selected file");
  // This decoy carries the name the kernel gives the deleted file, so final_path's text now leads
  // somewhere. Its device and inode differ, though, and the handle is still refused.
  std::ofstream(ws_.at("gone (deleted)")) << "decoy";
  EXPECT_EQ(verify_handle_in_workspace(gone, ws_.root(), SingleLink::kNo).error(),
            "Cannot verify the selected file");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  UniqueFd reader(pipe_fds[0]), writer(pipe_fds[1]);
  // A pipe's descriptor fails verification before any test against the root is made.
  EXPECT_EQ(verify_handle_in_workspace(reader, ws_.root(), SingleLink::kNo).error(),
            "Cannot verify the selected file");
  // FileRef(-1) is no descriptor: info_of fails, and the same text comes back.
  EXPECT_EQ(verify_handle_in_workspace(FileRef(-1), ws_.root(), SingleLink::kNo).error(),
            "Cannot verify the selected file");
}

}  // namespace
}  // namespace mv
