// Which addresses are the program's own: the local scheme and host, with no
// port and no user part.
#pragma once

#include <glib.h>

#include "platform/owned_ref.h"

namespace mv {

using UriRef = platform::Owned<GUri, g_uri_unref>;

bool is_app_origin(GUri* uri);
// Null for a null or unparsable text.
UriRef parse_uri(const char* text);
bool is_app_uri(const char* text);

}  // namespace mv
