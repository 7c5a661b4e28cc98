/*
 * Hands the name to GLib's g_set_prgname, which GTK reads when it starts.
 */
#include <glib.h>

#include "platform/program_name.h"

namespace mv::platform {

void set_program_name(const std::string& name) { g_set_prgname(name.c_str()); }

}  // namespace mv::platform
