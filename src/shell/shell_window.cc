// The program's window: built with its view once the loop runs, with the
// view's policy, dialogs and caret, handed to the desktop as the parent of
// the program's dialogs, and followed until it is destroyed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/parent_window.h"
#include "platform/gobject_ref.h"
#include "platform/window_export.h"
#include "shell/caret_blink.h"
#include "shell/navigation_policy.h"
#include "shell/network_lockdown.h"
#include "shell/script_dialog.h"
#include "shell/shell_impl.h"

namespace mv {

namespace {

// A web process that keeps crashing is not restarted forever.
constexpr int kMaxCrashReloads = 3;

// An empty span gives a null ref, so `start()` leaves the window without an icon. A failed write
// or close also gives a null ref. A failed write skips the close in the condition, so the loader
// is closed below and is not released while still open.
platform::GObjectRef<GdkPixbuf> decode_icon(std::span<const std::uint8_t> png) {
  if (png.empty()) return {};
  auto loader = platform::GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  if (gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    // `share`, not `adopt`: the pixbuf belongs to the loader, so the returned ref takes its own
    // reference and the icon outlives the loader.
    return platform::GObjectRef<GdkPixbuf>::share(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  }
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  return {};
}

// Once a new document is committed, the one that sent the held replies is gone, so they can be
// released without answering anyone.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell::Impl*>(data)->release_dropped();
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  self->release_dropped();
  // The old count is compared before the increment. With kMaxCrashReloads at 3, crashes one to
  // three reload (count 0, 1 and 2 pass), and the fourth leaves the view as it is. No shown code
  // resets the count. Other termination reasons release the held replies but never reload.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED && self->crash_reloads++ < kMaxCrashReloads) {
    webkit_web_view_reload(view);
  }
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  // Cleared first, so `~Impl()` does not destroy the window a second time and `web_view()` returns
  // null from now on.
  self->window = nullptr;
  self->view = nullptr;
  self->release_dropped();
  // Ends `g_main_loop_run`, so `run()` returns 0.
  if (self->loop) g_main_loop_quit(self->loop.get());
}

}  // namespace

// Runs from the high-priority idle that `run()` queues, so the loop is already running when the
// window is built.
void Shell::Impl::start() {
  const WindowEntry& entry = *window_entry;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string title(entry.title);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), entry.width, entry.height);
  GdkGeometry geometry{};
  geometry.min_width = entry.min_width;
  geometry.min_height = entry.min_height;
  // Only the minimum size is hinted; the default size from the entry stays free to change.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (auto icon = decode_icon(context.window_icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  }

  // Built on the shell's web context and content manager, so the local scheme, the bridge script
  // and the filter all apply to this view.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                      "user-content-manager", ucm.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  turn_off_speculative_loads(settings);
  apply_navigation_policy(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  show_script_dialogs_in(view, GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  caret_blink = CaretBlinkTimeout::attach(view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  // The export answers later, possibly after the shell is gone. The weak pointer to `alive` then
  // fails to lock and nothing is touched. The handle is passed on only once `ready` is also set.
  platform::export_window(window, [self = std::weak_ptr<Impl*>(alive)](ParentWindow w) {
    auto shell = self.lock();
    if (!shell) return;
    (*shell)->window_handle = std::move(w);
    (*shell)->hand_window_to_desktop();
  });

  // Returns early while the filter is not yet in force; the filter's callback calls it again once
  // it is.
  load_when_ready();
}

void Shell::Impl::hand_window_to_desktop() {
  // Both the exported handle and the finished setup are needed. Whichever of the two arrives
  // second does the handing.
  if (!window_handle || !ready) return;
  handle.hand_window(*window_handle);
}

}  // namespace mv
