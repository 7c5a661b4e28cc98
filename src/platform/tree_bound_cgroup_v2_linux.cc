#include "platform/run_cgroup.h"
#include "platform/run_group_supply.h"
#include "platform/tree_bounds.h"

namespace mv::platform {

bool CgroupV2TreeBound::prepare(RunGroupSupply* supply, std::vector<RunCgroup>& groups,
                                std::string& refusal) {
  if (!delegating_group()) return false;
  return take_run_groups(TreeBound::kDelegatedGroup, supply, groups, refusal);
}

}  // namespace mv::platform
