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
  std::string group = cgroup_of(tree->pid());
  std::size_t at = group.find("marrowvale-command-");
  ASSERT_NE(at, std::string::npos) << group;
  std::string name = group.substr(at, group.find('\n', at) - at);
  tree->end_tree();
  ProcessEnd end;
  ASSERT_EQ(tree->wait_for_end(end), ProcessTree::State::kEnded);
  EXPECT_TRUE(end.by_signal);
  EXPECT_EQ(end.code, SIGKILL);
  tree.reset();
  bool left = false;
  const char* mount = std::filesystem::exists("/sys/fs/cgroup/unified") ? "/sys/fs/cgroup/unified"
                                                                        : "/sys/fs/cgroup";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           mount, std::filesystem::directory_options::skip_permission_denied))
    left = left || entry.path().filename() == name;
  EXPECT_FALSE(left);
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
