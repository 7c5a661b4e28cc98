#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process_table.h"
#include "platform/process_tree_caps.h"
#include "platform/tree_bounds.h"

namespace mv::platform {

void ProcessGroupTreeBound::prepare(ChildPlan& plan) {
  const pid_t self = ::getpid();
  // Orphans of the tree come to this process, so that they can be found and ended.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  plan.tasks = static_cast<rlim_t>(process_group_task_cap().value_or(0));
  children_before_.clear();
  for (const ProcStat& stat : process_table())
    if (stat.parent == self) children_before_.push_back(stat.pid);
}

void ProcessGroupTreeBound::started(pid_t pid) {
  // Unreadable (already gone): 0 stays, and no process is told apart by its start time.
  if (Result<ProcStat> stat = read_proc_stat(pid); stat.ok()) start_ticks_ = stat->start_ticks;
}

bool ProcessGroupTreeBound::ours(pid_t pid, unsigned long long start_ticks) const {
  return std::find(children_before_.begin(), children_before_.end(), pid) ==
             children_before_.end() &&
         start_ticks >= start_ticks_;
}

void ProcessGroupTreeBound::end(pid_t pid, std::chrono::steady_clock::time_point give_up) const {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (std::chrono::steady_clock::now() < give_up) {
    sweep_escapees(pid);
    bool left = false;
    for (const ProcStat& stat : process_table())
      if (stat.state != 'Z' && stat.pid != pid &&
          (stat.group == pid || stat.parent == ::getpid()) && ours(stat.pid, stat.start_ticks))
        left = true;
    if (!left) return;
    ::kill(-pid, SIGKILL);
    timespec pause{0, 1'000'000};  // killed processes still on their way out
    ::nanosleep(&pause, nullptr);
  }
}

void ProcessGroupTreeBound::sweep_escapees(pid_t pid) const {
  const pid_t self = ::getpid();
  // Each round kills and reaps the tree's processes that reached this program; the
  // orphans of those then reach it in turn, so rounds go on until none is found.
  for (int round = 0; round < 4096; ++round) {
    std::vector<pid_t> found;
    for (const ProcStat& stat : process_table())
      if (stat.parent == self && stat.pid != pid && ours(stat.pid, stat.start_ticks))
        found.push_back(stat.pid);
    if (found.empty()) return;
    for (pid_t escapee : found) ::kill(escapee, SIGKILL);
    for (pid_t escapee : found) reap_child(escapee);
  }
}

}  // namespace mv::platform
