/*
 * Realizes a top-level widget and hands its native handle to a callback: the X11 id at once, or on
 * Wayland the handle from an asynchronous export. A widget without a GdkWindow, or on neither
 * backend, never calls back.
 */
#include <gtk/gtk.h>

#include "platform/window_export.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace mv::platform {

namespace {

#ifdef GDK_WINDOWING_WAYLAND
using Done = std::function<void(ParentWindow)>;

// data is the heap Done passed to the export; the export's destroy function frees it, not this
// callback.
void on_exported(GdkWindow*, const char* handle, gpointer data) {
  (*static_cast<Done*>(data))(ParentWindow::wayland(handle));
}
#endif

}  // namespace

void export_window(GtkWidget* window, std::function<void(ParentWindow)> done) {
  gtk_widget_realize(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(gdk)) {
    done(ParentWindow::x11(gdk_x11_window_get_xid(gdk)));
    return;
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_WINDOW(gdk)) {
    // The export lasts as long as the window; the callback owns done till then.
    gdk_wayland_window_export_handle(gdk, on_exported, new Done(std::move(done)),
                                     [](gpointer data) { delete static_cast<Done*>(data); });
  }
#endif
}

}  // namespace mv::platform
