#include "platform/run_cgroup.h"
#include "platform/run_group_supply.h"
#include "platform/tree_bounds.h"

namespace mv::platform {

bool CgroupV1TreeBound::prepare(RunGroupSupply* supply, std::vector<RunCgroup>& groups,
                                std::string& refusal) {
  const CgroupPlaces& places = cgroup_places();
  if (!places.pids || !places.memory) return false;
  return take_run_groups(TreeBound::kLegacyGroups, supply, groups, refusal);
}

}  // namespace mv::platform
