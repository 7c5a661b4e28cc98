// One started program and every process it starts, bounded and ended together.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace mv::platform {

// How the tree is held together.
enum class TreeBound {
  kAuto,          // a fresh cgroup v2 group where one can be made, else kProcessGroup
  kProcessGroup,  // its own process group, the program as the reaper of escapees
};

struct ProgramStart {
  std::filesystem::path program;       // absolute; started directly, no shell
  std::vector<std::string> arguments;  // after the program's own name
  std::filesystem::path working_folder;
  TreeBound bound = TreeBound::kAuto;
};

// How the first process ended.
struct ProcessEnd {
  bool by_signal = false;
  int code = 0;  // the exit status, or the signal number
};

// Memory of every process in the tree is capped at this address-space size.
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
  // Waits up to `wait` for the first process to end (zero: only looks), or until
  // `wake` (a descriptor that turns readable, -1 for none) is raised.
  State wait_for_end(std::chrono::milliseconds wait, ProcessEnd& end, int wake = -1);
  // Waits without limit for the first process to end.
  State wait_for_end(ProcessEnd& end);

  // Kills every process of the tree, the first one included, and returns once none
  // is left running.
  void end_tree();

  // True when the tree lives in a cgroup of its own.
  bool in_own_group() const { return group_.valid(); }
  pid_t pid() const { return pid_; }

 private:
  ProcessTree() = default;
  void sweep_escapees();

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd group_;  // the cgroup folder, when there is one
  std::filesystem::path group_path_;
  std::vector<pid_t> children_before_;  // our children that are not of this tree
  unsigned long long start_ticks_ = 0;  // the first process's start time
  bool ended_ = false;                  // seen ended; reaped only when this object ends
  ProcessEnd end_;
};

}  // namespace mv::platform
