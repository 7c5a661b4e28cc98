// The relay of the task screen to the service's agent harness: nine fixed
// operations, never a free path.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// "status", "start", "get", "cancel", "decide", "cloud_create",
// "zapier_connect", "zapier_disconnect", "zapier_open"; the service's answer
// unchanged, or one error text. A null or absent payload is {}.
Task<Result<Json>> harness_request(AppState& state, const std::string& operation,
                                   const std::optional<Json>& payload);

}  // namespace mv
