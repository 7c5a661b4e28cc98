// What the page asks about the program itself: its service, sign-in state,
// version and the system it runs on. Both answer at once on the main thread.
#pragma once

#include "app/app_state.h"
#include "base/json.h"

namespace mv {

// AppInfo {base, signedIn, version}.
Json info(const AppState& state);
// The OS this build runs on.
Json platform_name();

}  // namespace mv
