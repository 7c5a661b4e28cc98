/*
 * Each command answers the same not-available error from not_yet, and ignores the state and
 * arguments it receives.
 */
#include "lib/pending_commands.h"

namespace mv {

namespace {
Result<Json> not_yet() { return error("This command is not available in this build yet"); }
}  // namespace

Result<Json> harness_request(AppState&, const std::string&, const std::optional<Json>&) {
  return not_yet();
}
Result<Json> workspace_select(AppState&) { return not_yet(); }
Result<Json> workspace_step(AppState&, const std::string&) { return not_yet(); }

}  // namespace mv
