// The connected-app commands: list and status, start one app or a package,
// open a link they offered, disconnect. Connect pages pass the allowed-link
// rule before anything opens.
#pragma once

#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

Task<Result<Json>> connect_groups(AppState& state);
Task<Result<Json>> connect_status(AppState& state);
// Opens the service's connect page for toolkit; answers {"ok":true,"toolkit":…}.
Task<Result<Json>> connect_start(AppState& state, const std::string& toolkit);
// The service's answer with every link the rule refuses removed from `links`.
Task<Result<Json>> connect_batch(AppState& state, const std::string& group);
Task<Result<Json>> disconnect(AppState& state, const std::string& toolkit);
// Opens url only when it is one of allowed_links; at once, on the main thread.
Result<Json> open_link(AppState& state, const std::string& url);

}  // namespace mv
