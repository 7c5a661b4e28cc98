// The local side of the agent's tasks: the folder the user gave it, the one
// local step that may run at a time, and how such a step is told to stop.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "app/selected_workspace.h"
#include "base/guarded.h"
#include "platform/run_group_supply.h"

namespace mv {

class LocalRuns {
 public:
  LocalRuns() = default;
  LocalRuns(const LocalRuns&) = delete;
  LocalRuns& operator=(const LocalRuns&) = delete;

  // Tells the local step in progress, if any, to stop.
  void stop() { stop_->store(true); }
  // A new step's start: an old stop is not meant for it.
  void clear_stop() { stop_->store(false); }
  bool stop_raised() const { return stop_->load(); }
  // What a running step watches; it outlives this owner if the step does.
  std::shared_ptr<const std::atomic<bool>> stop_flag() const { return stop_; }

  // Marks a local step as running; false when one already is.
  bool begin_step() { return !busy_.exchange(true); }
  void end_step() { busy_.store(false); }
  bool busy() const { return busy_.load(); }

  std::optional<SelectedWorkspace> selection() const { return selection_.get(); }
  void select(std::optional<SelectedWorkspace> workspace) { selection_.set(std::move(workspace)); }

  // Command runs' cgroups, made ahead and removed behind; its end waits for the removals.
  const std::shared_ptr<platform::RunGroupSupply>& run_groups() const { return run_groups_; }

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> busy_{false};
  Guarded<std::optional<SelectedWorkspace>> selection_;
  std::shared_ptr<platform::RunGroupSupply> run_groups_ =
      std::make_shared<platform::RunGroupSupply>();
};

}  // namespace mv
