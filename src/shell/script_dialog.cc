#include "shell/script_dialog.h"

#include <memory>

#include "config/identity.h"
#include "platform/owned_ref.h"

namespace mv {

namespace {

constexpr const char* kTitle = kProductName;

// One open dialog: the engine's request stays referenced until the dialog is
// gone, however it goes (an answer, or the window closing under it).
struct OpenDialog {
  explicit OpenDialog(WebKitScriptDialog* r) : request(webkit_script_dialog_ref(r)) {}
  platform::Owned<WebKitScriptDialog, webkit_script_dialog_unref> request;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(open->request.get()) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(open->request.get(), response == GTK_RESPONSE_OK);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_dialog_destroyed(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  // Closing answers the page: a confirm not answered with OK reads as Cancel.
  webkit_script_dialog_close(open->request.get());
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  const auto type = webkit_script_dialog_get_dialog_type(request);
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && !confirm) return FALSE;
  auto* parent = GTK_WINDOW(data);
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(request));
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Answered later, from the dialog's own signals: the page waits, the window does not.
  auto open = std::make_unique<OpenDialog>(request);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open.get());
  // The box goes with the dialog's handlers, after "destroy" has run.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(on_dialog_destroyed), open.release(),
      [](gpointer box, GClosure*) { std::unique_ptr<OpenDialog>(static_cast<OpenDialog*>(box)); },
      G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

}  // namespace

void show_script_dialogs_in(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

}  // namespace mv
