// The chat-model command.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/task.h"
#include "lib/app_state.h"

namespace mv {

// The premium-model setup page: the built-in service address, not base_url,
// so MARROWVALE_API never redirects the user's browser.
inline constexpr char kPremiumSetupUrl[] = "https://api.marrowvale.ai/#more";

// "list", "free", "select" (with a profile id) ask the service; "setup"
// opens kPremiumSetupUrl and answers {"opened": true}.
Task<Result<Json>> model_request(AppState& state, const std::string& operation,
                                 const std::optional<std::string>& id);

}  // namespace mv
