// The local tool workspace_command: one approved program run in the
// workspace, bounded in time, output and process tree.
#pragma once

#include <atomic>
#include <filesystem>

#include "base/json.h"
#include "base/result.h"

namespace mv {

// A CommandResult or the error text; args carries "executable", "arguments".
// A raised stop ends the run at its next check.
Result<Json> workspace_command(const std::filesystem::path& root, const Json& args,
                               const std::atomic<bool>& stop);

}  // namespace mv
