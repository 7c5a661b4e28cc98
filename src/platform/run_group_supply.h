// Cgroups for command runs, made ahead and removed behind on a worker of their own,
// so that neither the kernel's making of a group nor its removal is on a run's path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/task_runtime.h"
#include "platform/process_tree.h"
#include "platform/run_cgroup.h"
#include "platform/thread.h"

namespace mv::platform {

// A name no other run of any program has had:
// "marrowvale-command-<pid>-<the process's start time in ticks>-<time>".
std::string run_group_name();

// Removes the empty run groups below `parents` whose maker is gone: named as
// run_group_name() makes them (or as earlier versions did), or this program's leaf
// of a delegated group, and no process alive with the maker's number and start
// time. A group that holds a process or a group is never removed.
void remove_stale_run_groups(const std::vector<std::filesystem::path>& parents);
// Where this process makes run groups: its own group in each hierarchy.
std::vector<std::filesystem::path> run_group_parents();

// Fresh groups with the tree's limits for one run bound by `bound`: kDelegatedGroup
// one group, kLegacyGroups one in the pids and then one in the memory hierarchy;
// else why they cannot be made here.
Result<std::vector<RunCgroup>> make_run_groups(TreeBound bound);

class RunGroupSupply;

// The groups for one run bound by `bound`: the supply's made ahead when it has some
// (`supply` may be null), else fresh ones; else why none can be made.
Result<std::vector<RunCgroup>> take_run_groups(TreeBound bound, RunGroupSupply* supply);

class RunGroupSupply {
 public:
  // Removes, on its worker, the groups that earlier runs of the program left behind.
  RunGroupSupply();
  // close()
  ~RunGroupSupply();
  RunGroupSupply(const RunGroupSupply&) = delete;
  RunGroupSupply& operator=(const RunGroupSupply&) = delete;

  // Groups made ahead for a tree bound by `bound`, never used by any process before;
  // none when none are ready.
  std::vector<RunCgroup> take(TreeBound bound);
  // Removes the emptied groups of an ended tree bound by `bound`, and makes groups
  // ahead for the runs to come, both on the worker.
  void retire(TreeBound bound, std::vector<RunCgroup> emptied);
  // Waits for the worker to remove what it was given, then removes the groups made
  // ahead; from then on, emptied groups are removed as they come back and none are
  // made ahead. For an end of the process that skips destructors.
  void close();

 private:
  // Tops up the groups made ahead for `bound`; runs on the worker.
  void make_ahead(TreeBound bound);
  // The sets made ahead for `bound`, a group bound (kDelegatedGroup or kLegacyGroups).
  std::vector<std::vector<RunCgroup>>& ready_for(TreeBound bound) MV_REQUIRES(mu_);

  Mutex mu_;
  std::vector<std::vector<RunCgroup>> delegated_ MV_GUARDED_BY(mu_);
  std::vector<std::vector<RunCgroup>> legacy_ MV_GUARDED_BY(mu_);
  // Closed first, so that no job of it runs once the groups above are gone.
  ElasticPool worker_{start_thread, 256 << 10, 1};
};

}  // namespace mv::platform
