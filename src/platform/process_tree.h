// One started program and every process it starts, bounded and ended together.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/run_cgroup.h"
#include "platform/unique_fd.h"

namespace mv::platform {

class ServiceManager;

// How the tree is held together and bounded.
enum class TreeBound {
  kAuto,            // the first of the others that this system allows, in their order
  kServiceManager,  // a transient scope of the user's service manager
  kDelegatedGroup,  // a cgroup v2 group with pids and memory limits
  kLegacyGroups,    // a group in each of the cgroup v1 pids and memory hierarchies
  kProcessGroup,    // its own process group, the program as the reaper of escapees
};

struct ProgramStart {
  std::filesystem::path program;       // absolute; started directly, no shell
  std::vector<std::string> arguments;  // after the program's own name
  std::filesystem::path working_folder;
  TreeBound bound = TreeBound::kAuto;
  // The manager asked for a scope; null: the one on the session bus, if any.
  const ServiceManager* manager = nullptr;
};

// How the first process ended.
struct ProcessEnd {
  bool by_signal = false;
  int code = 0;  // the exit status, or the signal number
};

// The memory of the whole tree, where the system can count it; every process's
// address space is capped at this size as well.
inline constexpr std::uint64_t kTreeMemoryBytes = 512ull * 1024 * 1024;
// Processes of the tree at once, where the system can count them.
inline constexpr int kTreeProcesses = 64;

class ProcessTree {
 public:
  // Starts the program with standard input on the null device and standard output and
  // error on two pipes whose read ends are handed back. Null when it cannot start.
  static std::unique_ptr<ProcessTree> start(const ProgramStart& start, UniqueFd& out,
                                            UniqueFd& err);
  ~ProcessTree();  // ends the tree, then reaps the first process
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  enum class State { kRunning, kEnded, kFailed };
  // Looks, without waiting, whether the first process has ended.
  State check_end(ProcessEnd& end);
  // Waits without limit for the first process to end.
  State wait_for_end(ProcessEnd& end);
  // Turns readable once the first process has ended.
  int end_fd() const { return pidfd_.get(); }

  // Kills every process of the tree, the first one included, and returns once none
  // is left running. Later calls do nothing.
  void end_tree();

  // What bounds this tree, never kAuto, and the cgroup folders that hold it.
  TreeBound bound() const { return bound_; }
  std::vector<std::filesystem::path> group_folders() const;
  pid_t pid() const { return pid_; }

 private:
  ProcessTree() = default;
  void sweep_escapees();

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  TreeBound bound_ = TreeBound::kProcessGroup;
  std::vector<RunCgroup> groups_;       // the first holds every process of the tree
  std::vector<pid_t> children_before_;  // our children that are not of this tree
  unsigned long long start_ticks_ = 0;  // the first process's start time
  bool ended_ = false;                  // seen ended; reaped only when this object ends
  bool tree_ended_ = false;
  ProcessEnd end_;
};

}  // namespace mv::platform
