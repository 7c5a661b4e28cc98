/*
 * A cgroup v2 tree bound, usable only when delegating_group succeeds; prepare takes the delegated
 * group from the supply.
 */
#include "platform/run_cgroup.h"
#include "platform/run_group_supply.h"
#include "platform/tree_bounds.h"

namespace mv::platform {

bool CgroupV2TreeBound::available() { return delegating_group().ok(); }

Result<std::vector<RunCgroup>> CgroupV2TreeBound::prepare(RunGroupSupply* supply) {
  return take_run_groups(TreeBound::kDelegatedGroup, supply);
}

}  // namespace mv::platform
