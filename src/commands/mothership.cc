/*
 * Relays page requests to the service's /mothership routes, but only for paths listed in
 * mothership_paths. The body alone decides whether the request is a GET or a POST.
 */
#include "commands/mothership.h"

#include "app/api_request.h"

namespace mv {

Task<Result<Json>> mothership(AppState& state, const std::string& path,
                              const std::optional<Json>& body) {
  bool allowed = false;
  for (std::string_view entry : mothership_paths) {
    if (entry.size() == path.size() && entry == path) {
      allowed = true;
      break;
    }
  }
  if (!allowed) co_return error("path not allowed");
  const std::string target = "/mothership" + path;
  // Any non-null body, {} included, makes the request a POST.
  if (!body || body->is_null()) co_return co_await api_request(state, "GET", target);
  co_return co_await api_request(state, "POST", target, *body);
}

}  // namespace mv
