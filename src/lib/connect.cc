/*
 * Commands that link third-party apps to the account through the service. Keys and group names are
 * checked character by character before any request is made. connect_start and connect_batch then
 * pass each redirect link from the answer through allow_link, so only links that rule accepts are
 * opened in the browser or handed back to the page.
 */
#include "lib/connect.h"

#include <string_view>

#include "lib/api_request.h"
#include "lib/browser.h"
#include "lib/link_rule.h"

namespace mv {

namespace {

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters, digits, "-" and "_": the key goes into a JSON body, never a path,
// but the service expects no other characters.
bool is_toolkit(std::string_view text) {
  for (char c : text)
    if (!ascii_alnum(c) && c != '-' && c != '_') return false;
  return true;
}

// Like is_toolkit but without "_"; an empty name passes both checks.
bool is_group(std::string_view text) {
  for (char c : text)
    if (!ascii_alnum(c) && c != '-') return false;
  return true;
}

}  // namespace

Result<Json> connect_groups(AppState& state) {
  return api_request(state, "GET", "/api/connect/groups");
}

Result<Json> connect_status(AppState& state) {
  return api_request(state, "GET", "/api/connect/status?all=1");
}

Result<Json> connect_start(AppState& state, const std::string& toolkit) {
  if (!is_toolkit(toolkit)) return error("bad app");
  MV_ASSIGN_OR_RETURN(Json answer,
                      api_request(state, "POST", "/api/connect/start", Json{{"toolkit", toolkit}}));
  std::string url;
  if (answer.is_object()) {
    auto it = answer.find("redirectUrl");
    if (it != answer.end() && it->is_string()) url = it->get<std::string>();
  }
  if (!allow_link(state, url)) return error("Could not start the connection.");
  MV_TRY(open_in_browser(state, url));
  return Json{{"ok", true}, {"toolkit", toolkit}};
}

Result<Json> connect_batch(AppState& state, const std::string& group) {
  if (!is_group(group)) return error("bad package");
  MV_ASSIGN_OR_RETURN(
      Json answer, api_request(state, "POST", "/api/connect/start-batch", Json{{"group", group}}));
  // Answers that are not objects, or that lack a links array, are returned untouched.
  if (!answer.is_object()) return answer;
  auto links = answer.find("links");
  if (links == answer.end() || !links->is_array()) return answer;
  Json kept = Json::array();
  // Entries are moved into kept, so the old array holds moved-from values until it is replaced
  // below. Entries that are not objects or lack a string redirectUrl are dropped, as are links
  // that allow_link refuses.
  for (Json& entry : *links) {
    if (!entry.is_object()) continue;
    auto url = entry.find("redirectUrl");
    if (url == entry.end() || !url->is_string()) continue;
    if (allow_link(state, url->get<std::string>())) kept.push_back(std::move(entry));
  }
  *links = std::move(kept);
  return answer;
}

Result<Json> disconnect(AppState& state, const std::string& toolkit) {
  if (!is_toolkit(toolkit)) return error("bad app");
  return api_request(state, "POST", "/api/connect/disconnect", Json{{"toolkit", toolkit}});
}

}  // namespace mv
