#include "app/api_request.h"

#include "app/session.h"
#include "base/run_blocking.h"

namespace mv {

namespace {
constexpr const char* kExpired = "AUTH_REQUIRED: Your session expired. Sign in again.";

// Writing and freeing JSON recurse per level; a hostile answer of a million
// "[" would overflow the stack later, so such a body counts as not JSON.
constexpr int kMaxNesting = 1000;

// The most values one answer may hold: the largest real ones (a harness run
// whose steps carry listings of up to 200 entries, an approvals list) hold
// tens to hundreds of thousands, and a million in their dearest shape take
// less heap than the client's own reading of a 64 MiB answer, where the byte
// cap alone let 64 MiB of "0," take a gigabyte.
constexpr std::size_t kMaxAnswerValues = std::size_t{1} << 20;
constexpr const char* kTooLarge = "Network error: the service's answer is too large";

}  // namespace

Task<Result<Json>> api_request(AppState& state, std::string method, std::string path,
                               std::optional<Json> body) {
  HttpRequest request;
  request.url = state.base_url;
  request.url += path;
  if (method == "POST") {
    request.method = "POST";
    request.body = dump_json(body ? *body : Json::object());
    request.headers.push_back("Content-Type: application/json");
  } else {
    request.method = "GET";
  }
  // A 401 ends the call without its body.
  request.wants_body = [](long status) { return status != 401; };
  const std::optional<std::string> session = state.session.current();
  if (session) request.headers.push_back("Cookie: sid=" + *session);

  if (!state.client) co_return error("Network error: the HTTP client is not set up");
  auto sent = co_await state.client->fetch(std::move(request));
  if (!sent.ok()) co_return error("Network error: " + sent.error());
  const HttpResponse& response = *sent;
  if (response.status == 401) {
    // The session file is written: disk work, off the task pool.
    auto expire = run_blocking("Session expiry", [&] { expire_session(state, session); });
    // Expired either way: the service no longer knows the session.
    static_cast<void>(co_await expire);
    co_return error(kExpired);
  }
  Json value = nullptr;
  bool too_large = false;
  if (response.body_complete && !json_nesting_exceeds(response.body, kMaxNesting)) {
    auto parsed = parse_json_bounded(response.body, kMaxAnswerValues);
    if (parsed.ok()) {
      value = std::move(*parsed);
    } else {
      too_large = parsed.code() == JsonRefusal::kTooManyValues;
    }
  }
  if (response.status >= 400) {
    if (value.is_object()) {
      auto it = value.find("error");
      if (it != value.end() && it->is_string()) co_return error(it->get<std::string>());
    }
    co_return error("HTTP " + std::to_string(response.status));
  }
  if (too_large) co_return error(kTooLarge);
  co_return value;
}

}  // namespace mv
