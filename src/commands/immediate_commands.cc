/*
 * Answers the commands that need no service call from AppState alone. open_link reaches the
 * browser only for a URL already held in allowed_links.
 */
#include "commands/immediate_commands.h"

#include "app/browser.h"
#include "app/session.h"
#include "config/version.h"
#include "platform/os_name.h"

namespace mv {

Json info(const AppState& state) {
  return Json{{"base", state.base_url},
              {"signedIn", state.current_session.get().has_value()},
              {"version", kVersion}};
}

Json platform_name() { return std::string(platform::os_name()); }

Result<Json> open_link(AppState& state, const std::string& url) {
  // Membership is an exact match on the whole URL string, read inside allowed_links.with.
  bool allowed = state.allowed_links.with([&](const auto& links) { return links.count(url) > 0; });
  if (!allowed) return error("That link is not available any more. Start again.");
  MV_TRY(open_in_browser(state, url));
  return Json(nullptr);
}

Json sign_out(AppState& state) {
  set_session(state, std::nullopt);
  return nullptr;
}

}  // namespace mv
