/*
 * Opens a URL through the state's desktop; every failure, a missing desktop included, is prefixed
 * with "Could not open browser: ".
 */
#include "app/browser.h"

namespace mv {

Status open_in_browser(AppState& state, std::string_view url) {
  if (!state.desktop) return error("Could not open browser: no desktop is available");
  Status opened = state.desktop->open_url(url);
  if (!opened.ok()) return error("Could not open browser: " + opened.error());
  return ok_status();
}

}  // namespace mv
