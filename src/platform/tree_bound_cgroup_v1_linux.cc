/*
 * Bounds a tree with cgroup v1 only where both pids and memory places exist, drawing legacy groups
 * from the supply.
 */
#include "platform/run_cgroup.h"
#include "platform/run_group_supply.h"
#include "platform/tree_bounds.h"

namespace mv::platform {

bool CgroupV1TreeBound::available() {
  const CgroupPlaces& places = cgroup_places();
  return places.pids && places.memory;
}

Result<std::vector<RunCgroup>> CgroupV1TreeBound::prepare(RunGroupSupply* supply) {
  return take_run_groups(TreeBound::kLegacyGroups, supply);
}

}  // namespace mv::platform
