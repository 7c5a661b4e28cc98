// The approvals waiting for the user, and the user's decision on one.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// The service's list; adds "?status=" with the percent-encoded status when
// one is given.
Task<Result<Json>> approvals(AppState& state, const std::optional<std::string>& status);
// Fails with "bad id", sending nothing, unless id is letters, digits and "-".
Task<Result<Json>> decide(AppState& state, const std::string& id, bool approve);

}  // namespace mv
