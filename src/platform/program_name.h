// The name the desktop knows this program by.
#pragma once

#include <string>

namespace mv::platform {

// Names the program for GLib and GTK: the window's class (X11) and application
// id (Wayland) follow it. Before GTK starts.
void set_program_name(const std::string& name);

}  // namespace mv::platform
