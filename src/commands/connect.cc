/*
 * Wraps the service's connect endpoints as commands. Each command checks its key's characters
 * before sending anything, then goes through api_request. Start and batch pass every redirect URL
 * through state.allowed_links.allow before it is opened or returned. A link allow accepts stays in
 * the set, and open_link later opens only exact members of that set.
 */
#include "commands/connect.h"

#include <string_view>

#include "app/api_request.h"
#include "app/browser.h"
#include "base/ascii.h"
#include "base/task_json.h"

namespace mv {

namespace {

// Letters, digits, "-" and "_": the key goes into a JSON body, never a path,
// but the service expects no other characters.
bool is_toolkit(std::string_view text) {
  // Any byte outside the set rejects the text; an empty text has no bytes, so it passes. "a.b"
  // fails at '.'.
  for (char c : text)
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  return true;
}

// The same rule without '_': "a_b" passes as a toolkit but not as a group.
bool is_group(std::string_view text) {
  for (char c : text)
    if (!is_ascii_alnum(c) && c != '-') return false;
  return true;
}

}  // namespace

Task<Result<Json>> connect_groups(AppState& state) {
  co_return co_await api_request(state, "GET", "/api/connect/groups");
}

Task<Result<Json>> connect_status(AppState& state) {
  co_return co_await api_request(state, "GET", "/api/connect/status?all=1");
}

Task<Result<Json>> connect_start(AppState& state, const std::string& toolkit) {
  // The check comes before the request, so a refused key sends nothing at all.
  if (!is_toolkit(toolkit)) co_return error("bad app");
  MV_CO_ASSIGN_OR_RETURN(Json answer, co_await api_request(state, "POST", "/api/connect/start",
                                                           json_fields("toolkit", toolkit)));
  // url stays empty when the answer is not an object or redirectUrl is absent or not a string; the
  // allow check then decides, and in the tests it refuses.
  std::string url;
  if (answer.is_object()) {
    auto it = answer.find("redirectUrl");
    if (it != answer.end() && it->is_string()) url = it->get<std::string>();
  }
  // allow is the only gate; a page it accepts is also remembered for open_link.
  if (!state.allowed_links.allow(url)) co_return error("Could not start the connection.");
  MV_CO_TRY(open_in_browser(state, url));
  co_return json_fields("ok", true, "toolkit", toolkit);
}

Task<Result<Json>> connect_batch(AppState& state, const std::string& group) {
  if (!is_group(group)) co_return error("bad package");
  MV_CO_ASSIGN_OR_RETURN(
      Json answer,
      co_await api_request(state, "POST", "/api/connect/start-batch", json_fields("group", group)));
  // Answers without an object or without an array of links pass unchanged and get no "refused"
  // member.
  if (!answer.is_object()) co_return answer;
  auto links = answer.find("links");
  if (links == answer.end() || !links->is_array()) co_return answer;
  Json kept = Json::array();
  // Entries are moved into kept; links is then replaced, so the moved-from entries are dropped.
  for (Json& entry : *links) {
    if (!entry.is_object()) continue;
    auto url = entry.find("redirectUrl");
    if (url == entry.end() || !url->is_string()) continue;
    if (state.allowed_links.allow(url->get<std::string>())) kept.push_back(std::move(entry));
  }
  // The page tells the user how many apps it cannot open, instead of losing them silently.
  const std::size_t refused = links->size() - kept.size();
  *links = std::move(kept);
  // Counts malformed entries too: with 7 entries and 2 kept, refused is 5.
  answer["refused"] = refused;
  co_return answer;
}

Task<Result<Json>> disconnect(AppState& state, const std::string& toolkit) {
  if (!is_toolkit(toolkit)) co_return error("bad app");
  co_return co_await api_request(state, "POST", "/api/connect/disconnect",
                                 json_fields("toolkit", toolkit));
}

// Uses contains, not allow: it only checks that the link is already in the set, byte for byte.
Result<Json> open_link(AppState& state, const std::string& url) {
  if (!state.allowed_links.contains(url))
    return error("That link is not available any more. Start again.");
  MV_TRY(open_in_browser(state, url));
  return Json(nullptr);
}

}  // namespace mv
