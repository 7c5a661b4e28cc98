/*
 * Every sign-in command here returns the one not-available error built by not_yet, without reading
 * the state or the email, link or poll value it receives.
 */
#include "lib/sign_in.h"

namespace mv {

namespace {
Result<Json> not_yet() { return error("This command is not available in this build yet"); }
}  // namespace

Result<Json> magic_link(AppState&, const std::string&) { return not_yet(); }
Result<Json> verify(AppState&, const std::string&) { return not_yet(); }
Result<Json> auth_config(AppState&) { return not_yet(); }
Result<Json> google_start(AppState&) { return not_yet(); }
Result<Json> google_poll(AppState&, const std::string&) { return not_yet(); }

}  // namespace mv
