/*
 * Turns a model command's operation name into one service request, or into opening the premium
 * setup page; any other name is refused.
 */
#include "lib/models.h"

#include <string_view>

#include "lib/api_request.h"
#include "lib/browser.h"
#include "lib/identifier_rules.h"

namespace mv {

Result<Json> model_request(AppState& state, const std::string& operation,
                           const std::optional<std::string>& id) {
  if (operation == "list") return api_request(state, "GET", "/api/models");
  if (operation == "free") {
    return api_request(state, "POST", "/api/models/free/select", Json::object());
  }
  if (operation == "select") {
    // The id must pass is_model_profile_id before it goes into the path, so no '/' can reach
    // another route.
    if (!id || !is_model_profile_id(*id)) return error("Invalid model identifier");
    return api_request(state, "POST", "/api/models/profiles/" + *id + "/select", Json::object());
  }
  if (operation == "setup") {
    MV_TRY(open_in_browser(state, kPremiumSetupUrl));
    Json answer = Json::object();
    answer["opened"] = true;
    return answer;
  }
  return error("Model operation not allowed");
}

}  // namespace mv
