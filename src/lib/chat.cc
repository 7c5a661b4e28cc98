#include "lib/chat.h"

namespace mv {

namespace {
Result<Json> not_yet() { return error("This command is not available in this build yet"); }
}  // namespace

Result<Json> me(AppState&) { return not_yet(); }
Result<Json> chat(AppState&, const Json&) { return not_yet(); }
Result<Json> approvals(AppState&, const std::optional<std::string>&) { return not_yet(); }
Result<Json> decide(AppState&, const std::string&, bool) { return not_yet(); }
Result<Json> health(AppState&) { return not_yet(); }

}  // namespace mv
