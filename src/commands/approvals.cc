/*
 * Builds each approvals request path with the service_paths helpers and sends it through
 * api_request.
 */
#include "commands/approvals.h"

#include "app/api_request.h"
#include "app/identifier_rules.h"
#include "app/service_paths.h"

namespace mv {

Task<Result<Json>> approvals(AppState& state, const std::optional<std::string>& status) {
  co_return co_await api_request(state, "GET", approvals_path(status));
}

Task<Result<Json>> decide(AppState& state, const std::string& id, bool approve) {
  // The id is checked before anything is sent, so a refused id makes no request.
  if (!is_approval_id(id)) co_return error("bad id");
  co_return co_await api_request(state, "POST", decide_path(id, approve));
}

}  // namespace mv
