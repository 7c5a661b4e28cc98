// Opens a web address in the user's default browser, without waiting.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "base/result.h"

namespace mv {

// Fails with "Could not open browser: " + the system's text.
Status open_in_browser(AppState& state, std::string_view url);

}  // namespace mv
