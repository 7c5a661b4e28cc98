// The signed-in account and the service's health.
#pragma once

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// Each makes one request through api_request and answers the service's JSON.
Task<Result<Json>> me(AppState& state);
Task<Result<Json>> health(AppState& state);

}  // namespace mv
