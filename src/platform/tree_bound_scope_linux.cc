/*
 * Bounds a process tree by a transient scope of the service manager. find_manager settles the
 * manager once, and make_gate opens a close-on-exec pipe whose two ends go into the child's plan.
 * After the spawn, place starts the scope around the child and only then writes one byte through
 * the gate, so the child runs nothing before it is in the scope.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/process_tree.h"
#include "platform/run_group_supply.h"
#include "platform/service_manager.h"
#include "platform/tree_bounds.h"

namespace mv::platform {

Status ScopeTreeBound::find_manager() {
  if (manager_) return ok_status();
  const Result<const ServiceManager*>& session = ServiceManager::session();
  if (!session.ok()) return Error{session.error(), session.code()};
  manager_ = *session;
  return ok_status();
}

Status ScopeTreeBound::make_gate(ChildPlan& plan) {
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return errno_error(errno);
  gate_read_.reset(gate[0]);
  gate_write_.reset(gate[1]);
  plan.gate[0] = gate[0];
  plan.gate[1] = gate[1];
  return ok_status();
}

Result<RunCgroup> ScopeTreeBound::place(pid_t pid) {
  const std::string unit = run_group_name() + ".scope";
  Result<RunCgroup> group = [&]() -> Result<RunCgroup> {
    MV_TRY(manager_->start_scope(unit, pid, kTreeProcesses, kTreeMemoryBytes));
    Result<std::filesystem::path> scope = unified_group_of(pid);
    // Only a group that is the scope itself may be ended as the tree.
    if (!scope || scope->filename() != unit)
      return error("the service manager's scope cannot hold the run");
    return RunCgroup::adopt(*scope);
  }();
  // Closing the write end without a byte turns the child back; when the scope itself failed, its
  // own error is returned rather than the gate's.
  if (!group.ok() || ::write(gate_write_.get(), "1", 1) != 1) {
    gate_write_.reset();  // the child ends at its gate, having run nothing
    reap_child(pid);
    if (group.ok()) return error("the run cannot pass its gate");
    return group;
  }
  gate_write_.reset();
  return group;
}

}  // namespace mv::platform
