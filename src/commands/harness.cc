/*
 * Relays the task screen's harness operations to fixed service routes. The operation name alone
 * picks the method and path, and the only page input that can enter a path is a task id accepted
 * by check_task_id. Cancel raises the local stop flag first. zapier_open opens a built-in page
 * without asking the service.
 */
#include "commands/harness.h"

#include <string_view>

#include "app/api_request.h"
#include "app/browser.h"
#include "base/task_json.h"
#include "commands/task_id.h"
#include "config/fixed_addresses.h"

namespace mv {

namespace {

constexpr std::string_view kRuns = "/api/harness/runs";

}  // namespace

Task<Result<Json>> harness_request(AppState& state, const std::string& operation,
                                   const std::optional<Json>& payload_arg) {
  // Only a null or absent payload becomes {}, so zapier_disconnect with no payload sends "{}". Any
  // other JSON type, including a string or an array, is relayed as it is.
  const Json payload = payload_arg && !payload_arg->is_null() ? *payload_arg : Json::object();
  const std::string runs(kRuns);
  if (operation == "status") co_return co_await api_request(state, "GET", "/api/harness/status");
  if (operation == "start") co_return co_await api_request(state, "POST", runs, payload);
  if (operation == "get") {
    MV_CO_ASSIGN_OR_RETURN(std::string id, check_task_id(payload));
    co_return co_await api_request(state, "GET", runs + "/" + id);
  }
  if (operation == "cancel") {
    // Raised before anything can fail, so even a refused cancel stops local work.
    state.local_runs.stop();
    MV_CO_ASSIGN_OR_RETURN(std::string id, check_task_id(payload));
    co_return co_await api_request(state, "POST", runs + "/" + id + "/cancel", payload);
  }
  if (operation == "decide") {
    MV_CO_ASSIGN_OR_RETURN(std::string id, check_task_id(payload));
    co_return co_await api_request(state, "POST", runs + "/" + id + "/decide", payload);
  }
  if (operation == "cloud_create") {
    // Only an object whose kind equals the JSON string "cloud" passes. "Cloud", ["cloud"], a
    // missing kind or a payload that is not an object all get the picker text.
    auto kind = payload.is_object() ? payload.find("kind") : payload.end();
    if (!payload.is_object() || kind == payload.end() || *kind != Json("cloud"))
      co_return error("Choose Windows folders with the native picker");
    co_return co_await api_request(state, "POST", "/api/harness/workspaces", payload);
  }
  if (operation == "zapier_connect")
    co_return co_await api_request(state, "POST", "/api/harness/zapier/connect", payload);
  if (operation == "zapier_disconnect")
    co_return co_await api_request(state, "POST", "/api/harness/zapier/disconnect", payload);
  if (operation == "zapier_open") {
    MV_CO_TRY(open_in_browser(state, kAutomationConnectPage));
    co_return json_fields("ok", true);
  }
  co_return error("Unsupported harness operation");
}

}  // namespace mv
