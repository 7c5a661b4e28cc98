#include <unistd.h>

#include <memory>
#include <utility>

#include "platform/clock.h"
#include "platform/run_group_supply.h"

namespace mv::platform {
namespace {

// Sets made ahead per bound: two, so that a run that follows at once still finds one
// while the worker makes the next.
constexpr std::size_t kMadeAhead = 2;

}  // namespace

std::string run_group_name() {
  return "marrowvale-command-" + std::to_string(::getpid()) + "-" +
         std::to_string(precise_unix_time_ns());
}

Result<std::vector<RunCgroup>> make_run_groups(TreeBound bound) {
  const std::string memory = std::to_string(kTreeMemoryBytes);
  const std::string tasks = std::to_string(kTreeProcesses);
  std::vector<RunCgroup> groups;
  if (bound == TreeBound::kDelegatedGroup) {
    if (!delegating_group()) return error("no delegated cgroup here");
    MV_ASSIGN_OR_RETURN(
        RunCgroup group,
        RunCgroup::make(*delegating_group(), run_group_name(),
                        {{"pids.max", tasks}, {"memory.max", memory}}, CgroupVersion::kV2));
    groups.push_back(std::move(group));
    return groups;
  }
  const CgroupPlaces& places = cgroup_places();
  if (bound != TreeBound::kLegacyGroups || !places.pids || !places.memory)
    return error("no cgroup v1 pids and memory hierarchies here");
  std::vector<std::pair<const char*, std::string>> memory_limits{{"memory.limit_in_bytes", memory}};
  if (places.memory_swap) memory_limits.emplace_back("memory.memsw.limit_in_bytes", memory);
  const std::string name = run_group_name();
  MV_ASSIGN_OR_RETURN(RunCgroup pids, RunCgroup::make(*places.pids, name, {{"pids.max", tasks}},
                                                      CgroupVersion::kV1));
  MV_ASSIGN_OR_RETURN(RunCgroup memory_group,
                      RunCgroup::make(*places.memory, name, memory_limits, CgroupVersion::kV1));
  groups.push_back(std::move(pids));
  groups.push_back(std::move(memory_group));
  return groups;
}

RunGroupSupply::~RunGroupSupply() { worker_.close(); }

std::vector<std::vector<RunCgroup>>& RunGroupSupply::ready_for(TreeBound bound) {
  return bound == TreeBound::kDelegatedGroup ? delegated_ : legacy_;
}

std::vector<RunCgroup> RunGroupSupply::take(TreeBound bound) {
  if (bound != TreeBound::kDelegatedGroup && bound != TreeBound::kLegacyGroups) return {};
  MutexLock lock(mu_);
  std::vector<std::vector<RunCgroup>>& ready = ready_for(bound);
  if (ready.empty()) return {};
  std::vector<RunCgroup> groups = std::move(ready.back());
  ready.pop_back();
  return groups;
}

void RunGroupSupply::retire(TreeBound bound, std::vector<RunCgroup> emptied) {
  // Held by the job, so that they are removed even if the job never runs.
  auto held = std::make_shared<std::vector<RunCgroup>>(std::move(emptied));
  try {
    worker_.post([this, bound, held] {
      make_ahead(bound);
      held->clear();
    });
  } catch (...) {
    // Out of memory: removed here, as the last owner lets go.
  }
}

void RunGroupSupply::make_ahead(TreeBound bound) {
  if (bound != TreeBound::kDelegatedGroup && bound != TreeBound::kLegacyGroups) return;
  while (true) {
    {
      MutexLock lock(mu_);
      if (ready_for(bound).size() >= kMadeAhead) return;
    }
    // Made without the lock: a run may take one meanwhile.
    Result<std::vector<RunCgroup>> made = make_run_groups(bound);
    if (!made.ok()) return;  // the run makes its own, and says why it cannot
    MutexLock lock(mu_);
    ready_for(bound).push_back(std::move(*made));
  }
}

}  // namespace mv::platform
