/*
 * Wraps the caller's messages under a "messages" key and posts that object to /api/chat.
 */
#include "commands/chat.h"

#include "app/api_request.h"

namespace mv {

Task<Result<Json>> chat(AppState& state, const Json& messages) {
  Json body = Json::object();
  body["messages"] = messages;
  co_return co_await api_request(state, "POST", "/api/chat", std::move(body));
}

}  // namespace mv
