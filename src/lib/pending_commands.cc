#include "lib/pending_commands.h"

namespace mv {

namespace {
Result<Json> not_yet() { return error("This command is not available in this build yet"); }
}  // namespace

Result<Json> connect_groups(AppState&) { return not_yet(); }
Result<Json> connect_status(AppState&) { return not_yet(); }
Result<Json> connect_start(AppState&, const std::string&) { return not_yet(); }
Result<Json> connect_batch(AppState&, const std::string&) { return not_yet(); }
Result<Json> disconnect(AppState&, const std::string&) { return not_yet(); }
Result<Json> mothership(AppState&, const std::string&, const std::optional<Json>&) {
  return not_yet();
}
Result<Json> check_update(AppHandle&) { return not_yet(); }
Result<Json> install_update(AppHandle&) { return not_yet(); }

}  // namespace mv
