// The local tool executor: one claimed action of the agent, carried out in the
// selected folder after the user confirmed every change once more.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "platform/desktop.h"

namespace mv {

namespace platform {
class RunGroupSupply;
}

struct LocalToolRequest {
  std::filesystem::path root;                     // canonical path of the selected folder
  std::filesystem::path backup_dir;               // not created until a write first backs up
  std::string search_path;                        // the PATH command runs find programs in
  Json action;                                    // the run's action, as the service sent it
  std::shared_ptr<const std::atomic<bool>> stop;  // the shared stop flag, only read
  // Where command runs get their cgroups and leave them; null: each run its own.
  std::shared_ptr<platform::RunGroupSupply> run_groups = nullptr;
};

// The tools that change something: each needs "approved": true and the user's Yes.
inline constexpr std::string_view kApprovalTools[] = {"workspace_write", "workspace_command"};

// The tool's result record, or its error text. Blocks, without limit while
// the approval prompt is open.
Result<Json> run_local_tool(const LocalToolRequest& request, platform::Desktop& desktop);

}  // namespace mv
