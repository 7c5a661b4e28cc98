// One call to the cloud service with the program's error convention.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// "POST" (exactly) sends a POST with a JSON body ({} when none); anything else
// a GET without a body. Answers the parsed JSON (null when empty or not JSON)
// or one error text: "Network error: …" (a success of more values than a
// service answer holds included), "AUTH_REQUIRED: …", the service's error
// text, or "HTTP <status>". Holds no thread while the answer is awaited;
// state must outlive the task.
Task<Result<Json>> api_request(AppState& state, std::string method, std::string path,
                               std::optional<Json> body = std::nullopt);

}  // namespace mv
