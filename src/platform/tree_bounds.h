// The ways ProcessTree::start bounds a tree, one small type each, tried in turn.
// A way this system lacks passes the start on to the next; a way that cannot ready
// the start says why, and passes it on as well.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/child_launcher.h"
#include "platform/run_cgroup.h"
#include "platform/unique_fd.h"

namespace mv::platform {

class RunGroupSupply;
class ServiceManager;

// A transient scope of the user's service manager, asked for once the first process
// exists; that process waits at a gate until it is in the scope.
class ScopeTreeBound {
 public:
  // `asked` null: the manager on the session bus.
  explicit ScopeTreeBound(const ServiceManager* asked) : manager_(asked) {}
  // The manager to ask; else why there is none.
  Status find_manager();
  // Fills the child's plan with the gate; else the system's reason.
  Status make_gate(ChildPlan& plan);
  // After the spawn: the child's end of the gate is the child's alone.
  void started() { gate_read_.reset(); }
  // Puts the started process in a new scope and lets it through its gate, the scope
  // being the group that ends the tree; else the process ends at its gate having run
  // nothing, is reaped, and the reason comes back.
  Result<RunCgroup> place(pid_t pid);

 private:
  const ServiceManager* manager_;
  UniqueFd gate_read_, gate_write_;
};

// A cgroup v2 group of the tree's own, with pids and memory limits.
struct CgroupV2TreeBound {
  // Whether this process has a group that can hand on pids and memory limits.
  static bool available();
  // The tree's group; else why it cannot be had.
  static Result<std::vector<RunCgroup>> prepare(RunGroupSupply* supply);
};

// A group in each of the cgroup v1 pids and memory hierarchies.
struct CgroupV1TreeBound {
  // Whether both hierarchies are mounted with this process in them.
  static bool available();
  // The tree's two groups, pids first; else why they cannot be had.
  static Result<std::vector<RunCgroup>> prepare(RunGroupSupply* supply);
};

// The first process's own process group, with this program as the reaper of the
// tree's orphans.
class ProcessGroupTreeBound {
 public:
  void prepare(ChildPlan& plan);
  // Notes when the first process started, so that later processes can be told apart.
  void started(pid_t pid);
  // Kills the group and every escapee until none is left running or `give_up` passes.
  void end(pid_t pid, std::chrono::steady_clock::time_point give_up) const;

 private:
  // Kills and reaps the tree's processes that reached this program.
  void sweep_escapees(pid_t pid) const;
  bool ours(pid_t pid, unsigned long long start_ticks) const;

  std::vector<pid_t> children_before_;  // our children that are not of this tree
  unsigned long long start_ticks_ = 0;  // the first process's start time
};

}  // namespace mv::platform
