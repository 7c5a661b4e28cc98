// The command handler: every page request enters here.
#pragma once

#include <string_view>

#include "base/app_handle.h"
#include "base/reply.h"

namespace mv {

// Returns false for a name outside the 26 commands, leaving the request
// unanswered for the shell to reject; otherwise the request has been answered
// or handed to its task.
bool dispatch_command(InvokeRequest& request, AppHandle& app);

// Whether name is one of the 26 commands (exact bytes).
bool is_command_name(std::string_view name);

}  // namespace mv
