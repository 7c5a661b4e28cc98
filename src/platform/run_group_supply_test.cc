#include "platform/run_group_supply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

// A sleeping process of the test's own, ended with the object.
class Sleeper {
 public:
  Sleeper() {
    char sleep[] = "/bin/sleep";
    char time[] = "600";
    char* argv[] = {sleep, time, nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Sleeper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  pid_t pid() const { return pid_; }
  std::string start_ticks() const {
    std::string stat = mv::testing::read_file("/proc/" + std::to_string(pid_) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    return field;
  }

 private:
  pid_t pid_ = -1;
};

// No process has this number: numbers stay below the kernel's maximum.
std::string gone_pid() {
  std::string max = mv::testing::read_file("/proc/sys/kernel/pid_max");
  return std::to_string(std::stol(max));
}

struct Named {
  std::string name;
  bool stays;
};

// The groups a start may find, and which of them must stay.
std::vector<Named> start_finds(const Sleeper& alive) {
  const std::string gone = gone_pid(), pid = std::to_string(alive.pid());
  const std::string ticks = alive.start_ticks();
  const std::string wrong_ticks = std::to_string(std::stoull(ticks) + 1);
  return {
      {"marrowvale-command-" + gone + "-5-17", false},
      // The maker's number, now another process's.
      {"marrowvale-command-" + pid + "-" + wrong_ticks + "-17", false},
      // A running instance's groups made ahead.
      {"marrowvale-command-" + pid + "-" + ticks + "-17", true},
      {run_group_name(), true},
      // As earlier versions named them: the number alone tells.
      {"marrowvale-command-" + gone + "-17", false},
      {"marrowvale-command-" + pid + "-17", true},
      // The leaf of a delegated group.
      {"marrowvale-" + gone, false},
      {"marrowvale-" + pid, true},
      // Not this program's.
      {"marrowvale-ai", true},
      {"other-command-" + gone + "-5-17", true},
      {"marrowvale-command-" + gone + "-5-17.scope", true},
  };
}

// Plain folders follow the same rules; one that holds something stays as a group
// holding a process does.
TEST(RunGroupSupplyTest, StaleGroupsAreTheEmptyOnesWhoseMakerIsGone) {
  Sleeper alive;
  ASSERT_GT(alive.pid(), 0);
  mv::testing::ScopedTempFolder parent("mv-stale-groups-");
  std::vector<Named> names = start_finds(alive);
  names.push_back({"marrowvale-command-" + gone_pid() + "-5-18", true});
  for (const Named& n : names) fs::create_directory(parent / n.name);
  std::ofstream(parent / names.back().name / "cgroup.procs") << alive.pid() << "\n";
  remove_stale_run_groups({parent.path()});
  for (const Named& n : names) EXPECT_EQ(fs::exists(parent / n.name), n.stays) << n.name;
}

// What a program that ended without its destructors left in the real hierarchies
// goes at the next start, and only that.
TEST(RunGroupSupplyTest, AStartRemovesWhatEndedInstancesLeftBehind) {
  std::vector<fs::path> parents;
  for (const fs::path& parent : run_group_parents())
    if (::access(parent.c_str(), W_OK) == 0) parents.push_back(parent);
  if (parents.empty()) GTEST_SKIP() << "no cgroup this test may make groups in";
  Sleeper alive, held;
  ASSERT_GT(alive.pid(), 0);
  ASSERT_GT(held.pid(), 0);
  std::vector<Named> names = start_finds(alive);
  const Named holding{"marrowvale-command-" + gone_pid() + "-5-18", true};
  std::vector<fs::path> made;
  for (const fs::path& parent : parents) {
    for (const Named& n : names)
      if (fs::create_directory(parent / n.name)) made.push_back(parent / n.name);
    ASSERT_TRUE(fs::create_directory(parent / holding.name));
    made.push_back(parent / holding.name);
    std::ofstream(parent / holding.name / "cgroup.procs") << held.pid() << "\n";
  }
  { RunGroupSupply start; }  // its end waits for its worker
  for (const fs::path& parent : parents) {
    for (const Named& n : names) EXPECT_EQ(fs::exists(parent / n.name), n.stays) << parent / n.name;
    EXPECT_TRUE(fs::exists(parent / holding.name)) << parent;
    EXPECT_NE(mv::testing::read_file(parent / holding.name / "cgroup.procs"), "");
    std::ofstream(parent / "cgroup.procs") << held.pid() << "\n";
  }
  for (const fs::path& group : made) ::rmdir(group.c_str());
}

}  // namespace
}  // namespace mv::platform
