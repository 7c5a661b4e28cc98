// The chat-model command.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "lib/app_state.h"

namespace mv {

Result<Json> model_request(AppState& state, const std::string& operation,
                           const std::optional<std::string>& id);

}  // namespace mv
