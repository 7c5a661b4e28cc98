/*
 * Checks the guarded open calls against a small temporary tree holding a folder chain, a file, a
 * link to a folder, a relative link to a file and a link to the root. OpenBeneathTest runs each
 * case twice, once with the openat2 walk and once with the component walk. Its SetUp opens the
 * tree's top without links, and each case resolves a name beneath that descriptor. A randomized
 * test then compares the two walks path by path. Further tests check that no opened descriptor
 * reaches a child process, that make_folder_beneath makes one name only, the error class texts,
 * and final_path's length and type limits.
 */
#include "platform/guarded_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file_info.h"
#include "support/temp_folder.h"

namespace mv::platform {
namespace {

// Builds the tree in a fresh temporary folder. la is an absolute link to a, a/lf is a relative
// link to b/f, and slash is a link to the root, so paths can meet a link on the way or at their
// end.
class TempTree {
 public:
  TempTree() {
    std::filesystem::create_directories(dir_ / "a/b");
    std::ofstream(dir_ / "a/b/f") << "f";
    std::ofstream(dir_ / "file") << "x";
    std::filesystem::create_symlink(dir_ / "a", dir_ / "la");
    std::filesystem::create_symlink("b/f", dir_ / "a/lf");
    std::filesystem::create_symlink("/", dir_ / "slash");
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  mv::testing::ScopedTempFolder folder_{"mv-go-"};
  // dir_ refers into folder_, so it must stay declared after folder_, because members are
  // initialized in declaration order.
  const std::filesystem::path& dir_ = folder_.path();
};

// `error` 0: opened, as a close-on-exec descriptor of `type`.
void expect_opened(const Result<UniqueFd>& got, int error, FileType type,
                   const std::string& label) {
  // A nonzero error is matched against the failure's code, and the label names the case in each
  // message.
  if (error) {
    ASSERT_FALSE(got.ok()) << label;
    EXPECT_EQ(got.code().value(), error) << label;
    return;
  }
  ASSERT_TRUE(got.ok()) << label << ": " << got.error();
  EXPECT_EQ(info_of(*got)->type, type) << label;
  // The descriptor must carry FD_CLOEXEC, the same property the child-process test checks from
  // outside.
  EXPECT_TRUE(fcntl(got->get(), F_GETFD) & FD_CLOEXEC) << label;
}

class OpenBeneathTest : public ::testing::TestWithParam<PathWalk> {
 protected:
  void SetUp() override {
    // The openat2 run is skipped on kernels that lack openat2, while the component run always goes
    // ahead.
    if (GetParam() == PathWalk::kOpenat2 && !kernel_has_openat2()) GTEST_SKIP();
    // Every case resolves beneath this descriptor, which is opened without links using the same
    // walk as the case.
    Result<UniqueFd> top = open_folder_without_links(tree_.dir(), GetParam());
    ASSERT_TRUE(top.ok()) << top.error();
    top_ = std::move(*top);
  }
  Result<UniqueFd> open(std::string_view relative, OpenMode mode) {
    return open_beneath(top_, relative, mode, GetParam());
  }
  TempTree tree_;
  UniqueFd top_;
};

TEST_P(OpenBeneathTest, SameAnswersFromBothWalks) {
  const struct {
    std::string relative;
    OpenMode mode;
    int error;      // 0: opened
    FileType type;  // of what was opened
  } cases[] = {
      {"", OpenMode::kPath, 0, FileType::kDirectory},
      {"a/b/f", OpenMode::kRead, 0, FileType::kRegular},
      {"a/b", OpenMode::kFolder, 0, FileType::kDirectory},
      {"a/lf", OpenMode::kPath, 0, FileType::kSymlink},
      {"a/lf", OpenMode::kRead, 0, FileType::kSymlink},  // held as O_PATH, never followed
      {"la", OpenMode::kFolder, 0, FileType::kSymlink},
      {"file", OpenMode::kFolder, 0, FileType::kRegular},
      {"la/b/f", OpenMode::kRead, ELOOP, FileType::kOther},
      {"slash/etc/passwd", OpenMode::kRead, ELOOP, FileType::kOther},
      {"la/new", OpenMode::kCreateNew, ELOOP, FileType::kOther},
      {"file/x", OpenMode::kRead, ENOTDIR, FileType::kOther},
      {"a", OpenMode::kRead, EISDIR, FileType::kOther},
      {"a/b/f", OpenMode::kCreateNew, EEXIST, FileType::kOther},
      {"a/lf", OpenMode::kCreateNew, EEXIST, FileType::kOther},
      {"missing", OpenMode::kRead, ENOENT, FileType::kOther},
      {"..", OpenMode::kPath, EINVAL, FileType::kOther},
      {"a/../file", OpenMode::kRead, EINVAL, FileType::kOther},
      {"./file", OpenMode::kRead, EINVAL, FileType::kOther},
      {"a//b", OpenMode::kFolder, EINVAL, FileType::kOther},
      {"/etc", OpenMode::kFolder, EINVAL, FileType::kOther},
      {"a/", OpenMode::kFolder, EINVAL, FileType::kOther},
  };
  // Each case's relative path labels its own failure message.
  for (const auto& c : cases) expect_opened(open(c.relative, c.mode), c.error, c.type, c.relative);
  // The create through the link la failed with ELOOP, and this confirms that it left no file
  // behind in a.
  EXPECT_FALSE(std::filesystem::exists(tree_.dir() / "a/new"));
}

TEST_P(OpenBeneathTest, ByAbsolutePathRefusesLinksOnTheWay) {
  // A link along the way, or as the final folder, fails with ELOOP, and a relative path is refused
  // outright.
  EXPECT_EQ(open_folder_without_links(tree_.dir() / "la/b", GetParam()).code().value(), ELOOP);
  EXPECT_EQ(open_folder_without_links(tree_.dir() / "la", GetParam()).code().value(), ELOOP);
  EXPECT_EQ(open_folder_without_links(tree_.dir() / "file", GetParam()).code().value(), ENOTDIR);
  EXPECT_EQ(open_folder_without_links("relative/path", GetParam()).code().value(), EINVAL);
  EXPECT_TRUE(open_folder_without_links(tree_.dir() / "a/b", GetParam()).ok());
  // Only the following variant goes through la to reach a/b.
  EXPECT_TRUE(open_folder_following_links(tree_.dir() / "la/b").ok());
  // Any path: a link at the end is held as itself, one on the way refused.
  const struct {
    std::filesystem::path path;
    int error;      // 0: opened
    FileType type;  // of what was opened
  } paths[] = {
      {tree_.dir() / "a/b/f", 0, FileType::kRegular},
      {tree_.dir() / "a/lf", 0, FileType::kSymlink},
      {tree_.dir() / "la", 0, FileType::kSymlink},
      {"/", 0, FileType::kDirectory},
      {tree_.dir() / "la/b/f", ELOOP, FileType::kOther},
      {tree_.dir() / "slash/etc", ELOOP, FileType::kOther},
      {tree_.dir() / "file/x", ENOTDIR, FileType::kOther},
      {tree_.dir() / "a/../file", EINVAL, FileType::kOther},
      {tree_.dir().native() + "//file", EINVAL, FileType::kOther},
      {"a/b", EINVAL, FileType::kOther},
  };
  // Unlike the folder calls, open_path_without_links holds a link at the end as a symlink
  // descriptor, so la opens here although it failed above.
  for (const auto& c : paths)
    expect_opened(open_path_without_links(c.path, GetParam()), c.error, c.type, c.path.native());
}

// The name generator gives each instance a readable suffix, Openat2 or Components, instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Walks, OpenBeneathTest,
                         ::testing::Values(PathWalk::kOpenat2, PathWalk::kComponents),
                         [](const auto& p) {
                           return p.param == PathWalk::kOpenat2 ? "Openat2" : "Components";
                         });

// The fallback walk must answer exactly as openat2 does, for any path over a tree
// with links on the way and at the end, files, FIFOs and missing names.
TEST(GuardedOpen, ComponentWalkAgreesWithOpenat2) {
  // The test needs both walks, so it is skipped whole on kernels without openat2.
  if (!kernel_has_openat2()) GTEST_SKIP();
  TempTree tree;
  // A FIFO, a link up to the parent and a link to the /proc root are added to the tree, so random
  // paths can meet them too.
  ASSERT_EQ(mkfifo((tree.dir() / "a/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("..", tree.dir() / "a/up");
  std::filesystem::create_symlink("/proc/self/root", tree.dir() / "a/magic");
  Result<UniqueFd> top = open_folder_without_links(tree.dir());
  ASSERT_TRUE(top.ok());
  // The names include .., . and the empty string, so many generated paths are invalid and both
  // walks must refuse them with the same code.
  const std::vector<std::string> names = {"a",  "b",     "f",     "la",      "lf", "file", "fifo",
                                          "up", "magic", "slash", "missing", "..", ".",    ""};
  const OpenMode modes[] = {OpenMode::kPath, OpenMode::kFolder, OpenMode::kRead,
                            OpenMode::kWriteExisting};
  // A fixed seed makes the generated paths the same on every run, so a failure repeats.
  std::mt19937 rng(99);
  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  std::uniform_int_distribution<int> depth(1, 4);
  for (int i = 0; i < 4000; ++i) {
    std::string relative;
    // Joins one to four names with slashes; for example, picks of a, la and f give a/la/f.
    for (int n = depth(rng); n > 0; --n)
      relative += (relative.empty() ? "" : "/") + names[pick(rng)];
    // Modes cycle with the iteration, so each mode is used for a quarter of the paths.
    OpenMode mode = modes[i % 4];
    Result<UniqueFd> fast = open_beneath(*top, relative, mode, PathWalk::kOpenat2);
    Result<UniqueFd> walk = open_beneath(*top, relative, mode, PathWalk::kComponents);
    ASSERT_EQ(fast.ok(), walk.ok()) << relative;
    if (!fast.ok()) {
      ASSERT_EQ(fast.code(), walk.code()) << relative;
      continue;
    }
    Result<FileInfo> a = info_of(*fast), b = info_of(*walk);
    ASSERT_TRUE(a && b);
    // Both descriptors must point at the same file, not merely the same kind of file.
    EXPECT_EQ(a->inode, b->inode) << relative;
    EXPECT_EQ(a->type, b->type) << relative;
    // Only the access mode, O_PATH and O_NONBLOCK bits are compared, and every other status flag
    // is masked off.
    const int use = O_ACCMODE | O_PATH | O_NONBLOCK;
    EXPECT_EQ(fcntl(fast->get(), F_GETFL) & use, fcntl(walk->get(), F_GETFL) & use) << relative;
  }
}

TEST(GuardedOpen, NoDescriptorReachesAChildProcess) {
  TempTree tree;
  std::vector<Result<UniqueFd>> held;
  // One descriptor of each kind is held open while the child runs: folder opens that follow and
  // refuse links, path and folder opens beneath, read, write and a newly created file.
  held.push_back(open_folder_following_links(tree.dir()));
  held.push_back(open_folder_without_links(tree.dir()));
  ASSERT_TRUE(held[1].ok());
  const FileRef top = *held[1];
  for (OpenMode mode : {OpenMode::kPath, OpenMode::kFolder})
    held.push_back(open_beneath(top, "a", mode));
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kWriteExisting})
    held.push_back(open_beneath(top, "a/b/f", mode));
  held.push_back(open_beneath(top, "a/new", OpenMode::kCreateNew));
  // held[0] is checked only here, after the others are opened.
  for (const Result<UniqueFd>& o : held) ASSERT_TRUE(o.ok()) << o.error();

  // popen starts a shell whose ls lists its own open descriptors together with their targets.
  FILE* child = popen("ls -l /proc/self/fd/", "r");
  ASSERT_NE(child, nullptr);
  std::string seen;
  char line[4096];
  while (fgets(line, sizeof line, child)) seen += line;
  ASSERT_EQ(pclose(child), 0);
  // This proves the listing shows targets at all, so the check below cannot pass on empty output.
  ASSERT_NE(seen.find("/proc/"), std::string::npos) << seen;  // the listing's own descriptor
  // No listed target lies inside the tree, so none of the held descriptors was inherited.
  EXPECT_EQ(seen.find(tree.dir().string()), std::string::npos) << seen;
}

TEST(GuardedOpen, MakeFolderBeneathCreatesOnlyOneNameInTheHeldFolder) {
  TempTree tree;
  Result<UniqueFd> top = open_folder_without_links(tree.dir());
  ASSERT_TRUE(top.ok());
  EXPECT_TRUE(make_folder_beneath(*top, "new").ok());
  EXPECT_TRUE(std::filesystem::is_directory(tree.dir() / "new"));
  EXPECT_EQ(make_folder_beneath(*top, "new").code().value(), EEXIST);
  // la already exists as a link, so the call fails instead of making the folder inside a.
  EXPECT_EQ(make_folder_beneath(*top, "la").code().value(), EEXIST);  // a link is not followed
  EXPECT_FALSE(std::filesystem::exists(tree.dir() / "a/la"));
  // More than one component, dot names, an empty name and an absolute path are all refused before
  // anything is made.
  for (const char* bad : {"a/x", "..", ".", "", "/tmp/x"})
    EXPECT_EQ(make_folder_beneath(*top, bad).code().value(), EINVAL) << bad;
  EXPECT_FALSE(std::filesystem::exists(tree.dir() / "a/x"));
}

// Errors map to a few class texts, and codes not listed, as well as zero, fall to uncategorized
// error.
TEST(GuardedOpen, ErrorClassTexts) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {ENOENT, "entity not found"},        {ENOTDIR, "entity not found"},
      {EACCES, "permission denied"},       {EPERM, "permission denied"},
      {EISDIR, "permission denied"},       {EEXIST, "entity already exists"},
      {ENAMETOOLONG, "invalid filename"},  {EILSEQ, "invalid filename"},
      {EMFILE, "too many open files"},     {ENFILE, "too many open files"},
      {ENOMEM, "out of memory"},           {EROFS, "read-only filesystem or storage medium"},
      {ENOSPC, "no storage space"},        {EDQUOT, "no storage space"},
      {EINVAL, "invalid input parameter"}, {EBUSY, "uncategorized error"},
      {EIO, "uncategorized error"},        {0, "uncategorized error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(open_error_text({c.error, std::generic_category()}), c.text) << c.error;
}

TEST(FileInfo, FinalPathRefusesWhatDoesNotFit) {
  TempTree tree;
  Result<UniqueFd> dir = open_folder_following_links(tree.dir() / "la");
  ASSERT_TRUE(dir.ok());
  // Opening through la follows the link, so the final path is that of a.
  EXPECT_EQ(*final_path(*dir, 32768), tree.dir() / "a");
  const std::size_t exact = (tree.dir() / "a").native().size();
  // A limit equal to the path's length fails, while one byte more fits; for a path of 20 bytes, a
  // limit of 21 succeeds and 20 gives filename_too_long.
  EXPECT_EQ(*final_path(*dir, exact + 1), tree.dir() / "a");
  EXPECT_EQ(final_path(*dir, exact).code(), std::errc::filename_too_long);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // "pipe:[...]" is no path
  EXPECT_EQ(final_path(FileRef(fds[0]), 32768).code(), std::errc::invalid_argument);
  // The pipe's ends were never given to a UniqueFd, so they are closed here by hand.
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace mv::platform
