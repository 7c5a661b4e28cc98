/*
 * Decides whether an address is the program's own by parsing it with GLib and comparing scheme and
 * host, with port and user part required absent.
 */
#include "shell/app_uri.h"

#include "config/identity.h"

namespace mv {

bool is_app_origin(GUri* uri) {
  return uri && g_strcmp0(g_uri_get_scheme(uri), kLocalScheme) == 0 &&
         g_strcmp0(g_uri_get_host(uri), kLocalHost) == 0 && g_uri_get_port(uri) == -1 &&
         g_uri_get_userinfo(uri) == nullptr;
}

UriRef parse_uri(const char* text) {
  return UriRef(text ? g_uri_parse(text, G_URI_FLAGS_NONE, nullptr) : nullptr);
}

bool is_app_uri(const char* text) { return is_app_origin(parse_uri(text).get()); }

}  // namespace mv
