// The chat-model command.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"
#include "config/fixed_addresses.h"

namespace mv {

// "list", "free", "select" (with a profile id) ask the service; "setup"
// opens kPremiumSetupUrl and answers {"opened": true}.
Task<Result<Json>> model_request(AppState& state, const std::string& operation,
                                 const std::optional<std::string>& id);

}  // namespace mv
