/*
 * Changes or ends the signed-in session through its store, and clears what that session held on
 * each change.
 */
#include "app/session.h"

namespace mv {

namespace {

// What belongs to a session ends with it.
void end_what_the_session_held(AppState& state) {
  state.allowed_links.clear();
  state.local_runs.select(std::nullopt);
  // The shared flag stays raised until clear_stop is called.
  state.local_runs.stop();
}

}  // namespace

void set_session(AppState& state, std::optional<std::string> value) {
  state.session.set(std::move(value), state.weak_from_this(),
                    [&state] { end_what_the_session_held(state); });
}

void expire_session(AppState& state, const std::optional<std::string>& sent) {
  state.session.expire(sent, [&state] { end_what_the_session_held(state); });
}

}  // namespace mv
