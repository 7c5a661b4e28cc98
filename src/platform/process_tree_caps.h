// What bounds a command's process tree on this system, known before the tree starts,
// so that the user is told of no bound that is not there.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/process_tree.h"

namespace mv::platform {

// What a way of holding a tree caps.
enum class TreeCaps {
  kWholeTree,     // kTreeProcesses and kTreeMemoryBytes for the whole tree
  kEachProcess,   // kTreeMemoryBytes for each process, and kTreeProcesses beyond
                  // those the user already ran when the tree started
  kMemoryOfEach,  // kTreeMemoryBytes for each process, nothing else: the user's
                  // processes are not counted (root)
};

// The way a tree started with kAuto now would be held: the first of kAuto's order
// that this system allows. With a manager, that one is asked for scopes.
TreeBound pick_tree_bound(const ServiceManager* manager = nullptr);

// What `bound` caps for this user; kAuto is what pick_tree_bound() gives.
TreeCaps caps_of(TreeBound bound);

// The process count that caps a process group's tree (RLIMIT_NPROC, which counts
// every thread of the user): the user's threads now and kTreeProcesses more; none
// where the kernel does not hold this user to that limit.
std::optional<std::uint64_t> process_group_task_cap();

}  // namespace mv::platform
