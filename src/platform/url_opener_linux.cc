#include <gio/gio.h>

#include <string>

#include "platform/url_opener.h"

namespace mv::platform {

Status open_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return error("the address holds a NUL byte");
  std::string uri(url);
  GError* err = nullptr;
  // GIO resolves the scheme's handler and spawns it with the exact URI as one
  // argument; no shell parses it.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return ok_status();
  std::string text = err && err->message ? err->message : "no handler could be started";
  if (err) g_error_free(err);
  return error(std::move(text));
}

}  // namespace mv::platform
