// The local tool workspace_command: one approved program run in the
// workspace, bounded in time, output and process tree.
#pragma once

#include <atomic>
#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/process_tree.h"

namespace mv {

namespace platform {
class RunGroupSupply;
}

// A CommandResult or the error text; args carries "executable", "arguments".
// The program is looked for in search_path (a PATH value). A raised stop ends the run at its next
// check. The run's cgroups come from `groups` and go back to it; without one they are made and
// removed on the way. `shown` is the way of bounding the user approved (pick_tree_bound()): the run
// is held with no less, or not run; kAuto: the first way that works.
Result<Json> workspace_command(const std::filesystem::path& root, const Json& args,
                               std::string_view search_path, const std::atomic<bool>& stop,
                               platform::RunGroupSupply* groups = nullptr,
                               platform::TreeBound shown = platform::TreeBound::kAuto);

}  // namespace mv
