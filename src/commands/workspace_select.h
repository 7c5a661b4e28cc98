// The command with which the user gives the agent one folder of the disk.
#pragma once

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// {"cancelled": true}, or {"path", "workspace"} once the service registered
// the folder and the selection was stored; or one error text. The chooser
// runs on the blocking pool.
Task<Result<Json>> workspace_select(AppState& state);

}  // namespace mv
