/*
 * Both commands pass a fixed GET path to api_request and hand back its result unchanged.
 */
#include "commands/account.h"

#include "app/api_request.h"

namespace mv {

Task<Result<Json>> me(AppState& state) { co_return co_await api_request(state, "GET", "/api/me"); }

Task<Result<Json>> health(AppState& state) {
  co_return co_await api_request(state, "GET", "/api/health");
}

}  // namespace mv
