// Sign-in commands: mailed or pasted link, Google in the browser, sign-out.
#pragma once

#include <string>
#include <string_view>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// {"signedIn": false}, or {"me", "signedIn": true} when the service hands
// the link back as devLink.
Task<Result<Json>> magic_link(AppState& state, const std::string& email);
// The account record after signing in with a pasted link or bare token.
Task<Result<Json>> verify(AppState& state, const std::string& link);
Task<Result<Json>> auth_config(AppState& state);
// Opens the service's Google start page; answers {"poll", "url"}.
Task<Result<Json>> google_start(AppState& state);
// {"pending": true} until the service hands out the session: {"signedIn": true}.
Task<Result<Json>> google_poll(AppState& state, const std::string& poll);

// Exchanges the link's token for the session cookie, stores the session and
// answers the account record of GET /api/me.
Task<Result<Json>> sign_in_from_link(AppState& state, std::string link);

// Forgets the session at once, on the main thread.
Json sign_out(AppState& state);

}  // namespace mv
