// The bounded run behind workspace_command, with its limits as parameters.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/process_tree.h"

namespace mv {

struct CommandLimits {
  std::chrono::milliseconds run_time{30000};  // over the limit only when exceeded
  std::chrono::milliseconds poll{100};
  std::chrono::milliseconds reader_wait{1000};
  platform::TreeBound bound = platform::TreeBound::kAuto;
  bool whole_tree_only = false;  // see ProgramStart
  // Where the run's cgroups are made ahead and removed behind; null: on the run's path.
  platform::RunGroupSupply* groups = nullptr;
};

// One element of "arguments": the text, or "Invalid argument".
Result<std::string> check_command_argument(const Json& element);

// workspace_command with the given limits; workspace_command uses the defaults.
Result<Json> run_bounded_command(const std::filesystem::path& root, const Json& args,
                                 std::string_view search_path, const std::atomic<bool>& stop,
                                 const CommandLimits& limits);

}  // namespace mv
