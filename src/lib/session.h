// The one writer of the signed-in session.
#pragma once

#include <optional>
#include <string>

#include "lib/app_state.h"

namespace mv {

// Persists value (protected; empty file for none), then replaces the session,
// empties allowed_links, drops the workspace and raises local_stop.
void set_session(AppState& state, std::optional<std::string> value);

}  // namespace mv
