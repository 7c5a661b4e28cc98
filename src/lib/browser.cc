/*
 * Opens a URL with the platform opener and prefixes any failure with "Could not open browser: ".
 */
#include "lib/browser.h"

#include "platform/url_opener.h"

namespace mv {

Status open_in_browser(std::string_view url) {
  Status opened = platform::open_url(url);
  if (!opened.ok()) return error("Could not open browser: " + opened.error());
  return ok_status();
}

}  // namespace mv
