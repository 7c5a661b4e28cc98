// The four commands that run at once on the main thread.
#pragma once

#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"

namespace mv {

// AppInfo {base, signedIn, version}.
Json info(const AppState& state);
// The OS this build runs on.
Json platform_name();
// Opens url only when it is one of allowed_links.
Result<Json> open_link(AppState& state, const std::string& url);
Json sign_out(AppState& state);

}  // namespace mv
