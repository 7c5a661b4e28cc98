#include "platform/process_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace mv::platform {
namespace {

std::string cgroup_of(pid_t pid) {
  return mv::testing::read_file("/proc/" + std::to_string(pid) + "/cgroup");
}

TEST(ProcessTreeTest, OwnGroupIsMadeForTheRunAndRemovedAfter) {
  UniqueFd out, err;
  ProgramStart start{"/bin/sleep", {"600"}, "/", TreeBound::kAuto};
  std::unique_ptr<ProcessTree> tree = ProcessTree::start(start, out, err);
  ASSERT_TRUE(tree);
  if (!tree->in_own_group()) GTEST_SKIP() << "no cgroup v2 group can be made here";
  // The cgroup v2 line is "0::/path".
  std::string groups = cgroup_of(tree->pid());
  std::size_t line = groups.find("0::/");
  ASSERT_NE(line, std::string::npos) << groups;
  std::string group = groups.substr(line + 4, groups.find('\n', line) - line - 4);
  ASSERT_NE(group.find("marrowvale-command-"), std::string::npos) << groups;
  // Looked up by its own path: a walk of the hierarchy would race the
  // groups that parallel tests make and remove.
  const std::filesystem::path mount = std::filesystem::exists("/sys/fs/cgroup/unified")
                                          ? "/sys/fs/cgroup/unified"
                                          : "/sys/fs/cgroup";
  ASSERT_TRUE(std::filesystem::is_directory(mount / group)) << group;
  tree->end_tree();
  ProcessEnd end;
  ASSERT_EQ(tree->wait_for_end(end), ProcessTree::State::kEnded);
  EXPECT_TRUE(end.by_signal);
  EXPECT_EQ(end.code, SIGKILL);
  tree.reset();
  EXPECT_FALSE(std::filesystem::exists(mount / group)) << group;
}

TEST(ProcessTreeTest, ProgramThatCannotRunIsNoTree) {
  for (TreeBound bound : {TreeBound::kAuto, TreeBound::kProcessGroup}) {
    UniqueFd out, err;
    EXPECT_FALSE(ProcessTree::start({"/nonexistent/program", {}, "/", bound}, out, err));
    EXPECT_FALSE(ProcessTree::start({"/bin/true", {}, "/nonexistent-folder", bound}, out, err));
    EXPECT_FALSE(out.valid());
  }
}

}  // namespace
}  // namespace mv::platform
