#include "commands/sign_in.h"

#include <algorithm>
#include <optional>

#include "app/api_request.h"
#include "app/browser.h"
#include "app/identifier_rules.h"
#include "app/session.h"
#include "app/session_cookie.h"
#include "app/sign_in_token.h"
#include "base/run_blocking.h"

namespace mv {

namespace {

Json one_flag(const char* key) {
  Json answer = Json::object();
  answer[key] = true;
  return answer;
}

// A session value ends up in every later Cookie header: an empty one would
// report a sign-in that the next request undoes, and a control byte, blank
// or ";" would split or forge headers and cookies.
bool usable_session_value(const std::string& sid) {
  return !sid.empty() && std::all_of(sid.begin(), sid.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return byte > 32 && byte < 127 && byte != ';';
  });
}

// The file is written and the keyring asked (bounded at a second): off the
// task pool.
Task<Status> store_session(AppState& state, std::string sid) {
  auto store = run_blocking("Session storage", [&] { set_session(state, std::move(sid)); });
  co_return co_await store;
}

}  // namespace

Task<Result<Json>> sign_in_from_link(AppState& state, std::string link) {
  std::optional<std::string> token = find_sign_in_token(link);
  if (!token) co_return error("No token found in link");

  // Sent on the client directly: the exchange must not carry an older
  // session's cookie, and any status may still set the new one.
  HttpRequest exchange;
  exchange.method = "GET";
  exchange.url = state.base_url + "/api/auth/verify?token=" + *token;
  exchange.wants_body = [](long) { return false; };  // only its cookies count
  MV_CO_ASSIGN_OR_RETURN(HttpResponse response, co_await state.client->fetch(std::move(exchange)));

  std::optional<std::string> sid = find_session_cookie(response.set_cookies);
  if (!sid) co_return error("Sign-in link invalid or expired");
  MV_CO_TRY(co_await store_session(state, std::move(*sid)));
  co_return co_await api_request(state, "GET", "/api/me");
}

Task<Result<Json>> magic_link(AppState& state, const std::string& email) {
  Json body = Json::object();
  body["email"] = email;
  MV_CO_ASSIGN_OR_RETURN(Json answer,
                         co_await api_request(state, "POST", "/api/auth/magic-link", body));
  const std::string* dev_link = json_text_member(answer, "devLink");
  if (dev_link == nullptr) {
    Json out = Json::object();
    out["signedIn"] = false;
    co_return out;
  }
  MV_CO_ASSIGN_OR_RETURN(Json account, co_await sign_in_from_link(state, *dev_link));
  Json out = Json::object();
  out["me"] = std::move(account);
  out["signedIn"] = true;
  co_return out;
}

Task<Result<Json>> verify(AppState& state, const std::string& link) {
  co_return co_await sign_in_from_link(state, link);
}

Task<Result<Json>> auth_config(AppState& state) {
  co_return co_await api_request(state, "GET", "/api/auth/config");
}

Task<Result<Json>> google_start(AppState& state) {
  MV_CO_ASSIGN_OR_RETURN(Json answer,
                         co_await api_request(state, "POST", "/api/auth/google/app-start"));
  const std::string* url = json_text_member(answer, "url");
  if (url == nullptr) co_return error("bad response");
  // Only the service's own start page may reach the browser.
  const std::string expected = state.base_url + "/api/auth/google/start?";
  if (!url->starts_with(expected)) co_return error("unexpected sign-in URL");
  MV_CO_TRY(open_in_browser(state, *url));
  const Json* poll = json_member(answer, "poll");
  Json out = Json::object();
  out["poll"] = poll != nullptr ? *poll : Json(nullptr);
  out["url"] = *url;
  co_return out;
}

Task<Result<Json>> google_poll(AppState& state, const std::string& poll) {
  if (!is_poll_id(poll)) co_return error("bad poll id");
  MV_CO_ASSIGN_OR_RETURN(Json answer,
                         co_await api_request(state, "GET", "/api/auth/google/poll?id=" + poll));
  if (const std::string* failure = json_text_member(answer, "error")) {
    if (*failure == "expired")
      co_return error("Google sign-in timed out or was cancelled, try again");
    co_return error(*failure);
  }
  const std::string* sid = json_text_member(answer, "sid");
  if (sid == nullptr) co_return one_flag("pending");
  if (!usable_session_value(*sid)) co_return error("bad response");
  MV_CO_TRY(co_await store_session(state, *sid));
  co_return one_flag("signedIn");
}

Json sign_out(AppState& state) {
  set_session(state, std::nullopt);
  return nullptr;
}

}  // namespace mv
