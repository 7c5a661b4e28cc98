#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/desktop_helper.h"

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

bool start_gtk(char* program) {
  int argc = 1;
  char* args[] = {program, nullptr};
  char** argv = args;
  return gtk_init_check(&argc, &argv);
}

int pick_folder(char* program) {
  if (!start_gtk(program)) return kNoDisplay;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      kPickFolderTitle, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // Opens in the home folder: the recent-files view holds no folders to choose.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  int status = 0;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name && !write_all(name)) status = 1;
    g_free(name);
  }
  gtk_widget_destroy(dialog);
  return status;
}

int ask_approval(char* program) {
  const char* text = std::getenv(kReviewVariable);
  if (!text) return 1;  // nothing to show is never a question that can be approved
  if (!start_gtk(program)) return kNoDisplay;
  gchar* shown = g_utf8_make_valid(text, -1);
  // "%s": the text is shown as it is, never read as a format or as markup.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_YES_NO, "%s", shown);
  g_free(shown);
  gtk_window_set_title(GTK_WINDOW(dialog), kApprovalTitle);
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

std::optional<int> run_desktop_helper(int argc, char** argv) {
  if (argc < 2 || argv[1] != kHelperSwitch) return std::nullopt;
  if (argc == 3 && argv[2] == kPickFolderMode) return pick_folder(argv[0]);
  if (argc == 3 && argv[2] == kApprovalMode) return ask_approval(argv[0]);
  return 64;
}

}  // namespace mv::platform
