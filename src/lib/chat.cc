/*
 * Thin commands over api_request: each picks a method and path, and chat wraps the message list in
 * a {"messages": ...} body. decide rejects an id that fails is_approval_id with "bad id" before
 * any request is sent.
 */
#include "lib/chat.h"

#include "lib/api_request.h"
#include "lib/identifier_rules.h"
#include "lib/service_paths.h"

namespace mv {

Result<Json> me(AppState& state) { return api_request(state, "GET", "/api/me"); }

Result<Json> chat(AppState& state, const Json& messages) {
  Json body = Json::object();
  body["messages"] = messages;
  return api_request(state, "POST", "/api/chat", std::move(body));
}

Result<Json> approvals(AppState& state, const std::optional<std::string>& status) {
  return api_request(state, "GET", approvals_path(status));
}

Result<Json> decide(AppState& state, const std::string& id, bool approve) {
  if (!is_approval_id(id)) return error("bad id");
  return api_request(state, "POST", decide_path(id, approve));
}

Result<Json> health(AppState& state) { return api_request(state, "GET", "/api/health"); }

}  // namespace mv
