// The command handler: every page request enters here.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "base/reply.h"
#include "base/task.h"
#include "base/task_runtime.h"
#include "config/app_config.h"

namespace mv {

// What a call is handed as it arrives.
struct CommandContext {
  TaskRuntime& runtime;
  std::shared_ptr<AppState> state;           // null until the setup hook has registered it
  const UpdaterSettings* updater = nullptr;  // the program's, for its whole run; null: none
};

// Returns false for a name outside the 26 commands, leaving the request
// unanswered for the shell to reject; otherwise the request has been answered
// or handed to its task.
bool dispatch_command(InvokeRequest& request, const CommandContext& context);

// Runs one command body; an exception escaping it (allocation failure, a
// JSON library throw) becomes the call's error text instead of a crash.
Result<Json> run_command_guarded(std::string_view command,
                                 const std::function<Result<Json>()>& body);

// The same for a body that is a task: what it throws becomes its error text.
Task<Result<Json>> guard_command(std::string_view command, Task<Result<Json>> body);

// Whether name is one of the 26 commands (exact bytes).
bool is_command_name(std::string_view name);

}  // namespace mv
