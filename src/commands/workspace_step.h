// One local step of a task run that waits for the desktop: a file review or
// one claimed tool action in the selected folder, reported to the service.
#pragma once

#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// One step at a time in the whole program; the service's answer to the
// step's report, or one error text. File work runs on the blocking pool.
Task<Result<Json>> workspace_step(AppState& state, std::string id);

}  // namespace mv
