// What the web view may do on its own: navigate only within the program's
// own addresses, open no window, show only what it can display, and
// ask for no permission but notifications.
#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace mv {

// Connects the view's policy signals; on the engine thread, before the first load.
void apply_navigation_policy(WebKitWebView* view);

}  // namespace mv
