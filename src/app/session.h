// A change of the signed-in session, and what goes with the session it ends.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.h"

namespace mv {

// Persists value (protected; empty file for none), then replaces the session,
// empties allowed_links, drops the workspace selection and stops local runs.
void set_session(AppState& state, std::optional<std::string> value);

// Signs out only while the session is still `sent` (the one a request carried),
// so a late 401 of a previous session cannot end a newer one.
void expire_session(AppState& state, const std::optional<std::string>& sent);

}  // namespace mv
