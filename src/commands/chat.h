// The chat command.
#pragma once

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// Posts {"messages": messages} through api_request, the value never looked
// into, and answers the service's JSON.
Task<Result<Json>> chat(AppState& state, const Json& messages);

}  // namespace mv
