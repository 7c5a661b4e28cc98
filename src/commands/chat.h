// Account, chat, approvals and service information commands.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// Each makes one request through api_request and answers the service's JSON.
Task<Result<Json>> me(AppState& state);
// Posts {"messages": messages}; the value is never looked into.
Task<Result<Json>> chat(AppState& state, const Json& messages);
// Adds "?status=" with the percent-encoded status when one is given.
Task<Result<Json>> approvals(AppState& state, const std::optional<std::string>& status);
// Fails with "bad id", sending nothing, unless id is letters, digits and "-".
Task<Result<Json>> decide(AppState& state, const std::string& id, bool approve);
Task<Result<Json>> health(AppState& state);

}  // namespace mv
