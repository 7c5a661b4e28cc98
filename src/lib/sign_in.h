// Sign-in commands: mailed or pasted link, and Google in the browser.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "lib/app_state.h"

namespace mv {

Result<Json> magic_link(AppState& state, const std::string& email);
Result<Json> verify(AppState& state, const std::string& link);
Result<Json> auth_config(AppState& state);
Result<Json> google_start(AppState& state);
Result<Json> google_poll(AppState& state, const std::string& poll);

// Exchanges the link's token for the session cookie, stores the session and
// answers the account record of GET /api/me.
Result<Json> sign_in_from_link(AppState& state, std::string_view link);

}  // namespace mv
