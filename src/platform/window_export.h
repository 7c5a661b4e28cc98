// The handle of one of our windows that a dialog of another process can be
// made transient for.
#pragma once

#include <functional>

#include "base/parent_window.h"

typedef struct _GtkWidget GtkWidget;

namespace mv::platform {

// Calls done on the main thread with the handle of a realized top-level
// window: at once on X11, once the compositor answers on Wayland; never on a
// display that has neither. The handle stays valid while the window lives.
void export_window(GtkWidget* window, std::function<void(ParentWindow)> done);

}  // namespace mv::platform
