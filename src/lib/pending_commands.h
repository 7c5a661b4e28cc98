// Commands whose bodies are not in this build yet: each answers a clear error
// after its arguments were read. A command moves out of here when it lands.
#pragma once

#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "lib/app_state.h"

namespace mv {

Result<Json> harness_request(AppState& state, const std::string& operation,
                             const std::optional<Json>& payload);
Result<Json> workspace_select(AppState& state);
Result<Json> workspace_step(AppState& state, const std::string& id);

}  // namespace mv
