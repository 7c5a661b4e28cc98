/*
 * Maps the chat-model operations onto fixed service routes. "select" is the only operation that
 * puts page input into a path, and "setup" opens a built-in page without asking the service.
 */
#include "commands/models.h"

#include <string_view>

#include "app/api_request.h"
#include "app/browser.h"
#include "app/identifier_rules.h"

namespace mv {

Task<Result<Json>> model_request(AppState& state, const std::string& operation,
                                 const std::optional<std::string>& id) {
  if (operation == "list") co_return co_await api_request(state, "GET", "/api/models");
  if (operation == "free") {
    co_return co_await api_request(state, "POST", "/api/models/free/select", Json::object());
  }
  if (operation == "select") {
    // An absent id, or one failing is_uuid_like_id, returns before any request is made.
    if (!id || !is_uuid_like_id(*id)) co_return error("Invalid model identifier");
    co_return co_await api_request(state, "POST", "/api/models/profiles/" + *id + "/select",
                                   Json::object());
  }
  if (operation == "setup") {
    MV_CO_TRY(open_in_browser(state, kPremiumSetupUrl));
    Json answer = Json::object();
    answer["opened"] = true;
    co_return answer;
  }
  co_return error("Model operation not allowed");
}

}  // namespace mv
