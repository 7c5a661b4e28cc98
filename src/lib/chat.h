// Account, chat, approvals and service information commands.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "lib/app_state.h"

namespace mv {

Result<Json> me(AppState& state);
Result<Json> chat(AppState& state, const Json& messages);
// A null status is passed to approvals_path unchanged.
Result<Json> approvals(AppState& state, const std::optional<std::string>& status);
// approve chooses the path that decide_path builds; the id is checked before any request.
Result<Json> decide(AppState& state, const std::string& id, bool approve);
Result<Json> health(AppState& state);

}  // namespace mv
