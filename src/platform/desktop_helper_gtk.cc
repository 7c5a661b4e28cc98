#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/parent_window.h"
#include "platform/desktop_helper.h"
#include "platform/gobject_ref.h"
#include "platform/owned_ref.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace mv::platform {

namespace {

constexpr int kNoDisplay = 2;

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What a dialog of this process belongs to: the program's look and its window.
struct Belonging {
  const HelperLook& look;
  std::optional<ParentWindow> parent;
};

bool start_gtk(char* program, const Belonging& to) {
  // A child started through /proc/self/exe would otherwise be of class "exe".
  const std::string window_class(to.look.window_class);
  g_set_prgname(window_class.c_str());
  int argc = 1;
  char* args[] = {program, nullptr};
  char** argv = args;
  if (!gtk_init_check(&argc, &argv)) return false;
  gdk_set_program_class(window_class.c_str());
  if (to.look.icon.empty()) return true;
  auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  const bool read =
      gdk_pixbuf_loader_write(loader.get(), to.look.icon.data(), to.look.icon.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader.get(), nullptr) && read)
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  return true;
}

void on_realize(GtkWidget* widget, gpointer data) {
  const ParentWindow& parent = *static_cast<const ParentWindow*>(data);
  GdkWindow* own = gtk_widget_get_window(widget);
  GdkDisplay* display = gdk_window_get_display(own);
#ifdef GDK_WINDOWING_X11
  if (auto xid = parent.x11_window(); xid && GDK_IS_X11_DISPLAY(display)) {
    // None when the window has gone meanwhile: the dialog then stands alone.
    auto foreign =
        GObjectRef<GdkWindow>::adopt(gdk_x11_window_foreign_new_for_display(display, *xid));
    if (foreign) gdk_window_set_transient_for(own, foreign.get());
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (auto handle = parent.wayland_handle(); handle && GDK_IS_WAYLAND_DISPLAY(display))
    gdk_wayland_window_set_transient_for_exported(own, handle->data());
#endif
}

// Keeps the dialog above the program's window and modal to it, though that
// window is another process's, and wide enough for the frame to show its
// whole title.
void belong(GtkWidget* dialog, const Belonging& to, const char* title) {
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (to.parent)
    g_signal_connect(dialog, "realize", G_CALLBACK(on_realize),
                     const_cast<ParentWindow*>(&*to.parent));
  auto layout = GObjectRef<PangoLayout>::adopt(gtk_widget_create_pango_layout(dialog, title));
  int title_width = 0;
  pango_layout_get_pixel_size(layout.get(), &title_width, nullptr);
  int natural = 0;
  gtk_widget_get_preferred_width(dialog, nullptr, &natural);
  // The frame draws the title in its own, often bold and larger, font
  // beside an icon and three buttons.
  constexpr int kFrameButtons = 160;
  const int wanted = title_width * 5 / 4 + kFrameButtons;
  if (wanted > natural) gtk_window_set_default_size(GTK_WINDOW(dialog), wanted, -1);
}

int pick_folder(char* program, const Belonging& to) {
  if (!start_gtk(program, to)) return kNoDisplay;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      kPickFolderTitle, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // Opens in the home folder: the recent-files view holds no folders to choose.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  belong(dialog, to, kPickFolderTitle);
  int status = 0;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    Owned<char, g_free> name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (name && !write_all(name.get())) status = 1;
  }
  gtk_widget_destroy(dialog);
  return status;
}

// The work area of the primary monitor (else the first), or none.
std::optional<GdkRectangle> work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The approval text in a scrolled box no taller than half the work area, so
// a text of any length keeps the dialog, and its buttons, on the screen.
// The dialog's own labels stay hidden.
void show_scrolled(GtkMessageDialog* dialog, const char* text) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  Owned<GList, g_list_free> own(gtk_container_get_children(GTK_CONTAINER(area)));
  for (GList* l = own.get(); l; l = l->next) gtk_widget_hide(GTK_WIDGET(l->data));
  GtkWidget* label = gtk_label_new(text);  // plain text, never markup
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // A long word (a path, a base64 argument) breaks too, instead of widening the dialog.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 70);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroll), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  constexpr int kFallbackHeight = 300;
  auto screen = work_area();
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll),
                                             screen ? screen->height / 2 : kFallbackHeight);
  gtk_container_add(GTK_CONTAINER(scroll), label);
  gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
  gtk_widget_show_all(scroll);
}

int ask_approval(char* program, const Belonging& to, const Environment& environment) {
  const std::optional<std::string> text = environment.get(kReviewVariable);
  if (!text) return 1;  // nothing to show is never a question that can be approved
  if (!start_gtk(program, to)) return kNoDisplay;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_YES_NO, nullptr);
  Owned<gchar, g_free> shown(g_utf8_make_valid(text->c_str(), -1));
  show_scrolled(GTK_MESSAGE_DIALOG(dialog), shown.get());
  gtk_window_set_title(GTK_WINDOW(dialog), kApprovalTitle);
  belong(dialog, to, kApprovalTitle);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  if (no) gtk_widget_grab_focus(no);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // A window closed without a button press answers nothing.
  if (response == GTK_RESPONSE_YES) return write_all("Yes") ? 0 : 1;
  if (response == GTK_RESPONSE_NO) return write_all("No") ? 0 : 1;
  return 0;
}

}  // namespace

std::optional<int> run_desktop_helper(int argc, char** argv, const HelperLook& look,
                                      const Environment& environment) {
  if (argc < 2 || argv[1] != kHelperSwitch) return std::nullopt;
  constexpr int kUsage = 64;
  if (argc != 3 && argc != 4) return kUsage;
  Belonging to{look, std::nullopt};
  if (argc == 4) {
    to.parent = ParentWindow::parse(argv[3]);
    if (!to.parent) return kUsage;
  }
  if (argv[2] == kPickFolderMode) return pick_folder(argv[0], to);
  if (argv[2] == kApprovalMode) return ask_approval(argv[0], to, environment);
  return kUsage;
}

}  // namespace mv::platform
