// The page's alert and confirm shown as the program's own dialog.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace mv {

// From now on, the view's alert and confirm open a message dialog titled with
// the program's name, modal to `window`, instead of the engine's own window
// titled after the page's address. Other script dialogs keep the engine's.
void show_script_dialogs_in(WebKitWebView* view, GtkWindow* window);

}  // namespace mv
