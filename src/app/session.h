// The one writer of the signed-in session, and its file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_state.h"

namespace mv {

// Persists value (protected; empty file for none), then replaces the session,
// empties allowed_links, drops the workspace and raises local_stop.
void set_session(AppState& state, std::optional<std::string> value);

// Signs out only while the session is still `sent` (the one a request carried),
// so a late 401 of a previous session cannot end a newer one.
void expire_session(AppState& state, const std::optional<std::string>& sent);

// The session persisted in file: sealed or plain UTF-8, trimmed of Unicode
// white space; none when missing, unreadable, blank or unusable.
std::optional<std::string> read_persisted_session(const std::filesystem::path& file);

}  // namespace mv
