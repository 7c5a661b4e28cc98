// The engine's floor: a bare WebKitGTK window that serves a folder through an
// app:// scheme and answers a raw message handler, with nothing of the shell.
//   bare_window <page folder> <start path, e.g. "index.html?mode=dcl"> [--sandbox]
// Marks from the page: "dcl" and "answered" end the process; "rtt" prints the
// page's figures and ends it; "loaded" prints "loaded" and keeps running.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "rtt_gaps.h"

namespace {

std::string g_root;
Gaps g_gaps;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::ifstream in(g_root + path, std::ios::binary);
  if (!in) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body =
      new std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char* type = path.ends_with(".html")  ? "text/html"
                     : path.ends_with(".js")  ? "text/javascript"
                     : path.ends_with(".css") ? "text/css"
                     : path.ends_with(".png") ? "image/png"
                                              : "application/octet-stream";
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   type);
  g_bytes_unref(bytes);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer) {
  JSCValue* cmd_value = jsc_value_object_get_property(message, "cmd");
  JSCValue* args_value = jsc_value_object_get_property(message, "args");
  char* cmd = jsc_value_to_string(cmd_value);
  char* args = jsc_value_to_string(args_value);
  g_gaps.note(args);
  if (std::strcmp(cmd, "mark") == 0) {
    JSCValue* parsed = jsc_value_new_from_json(jsc_value_get_context(message), args);
    JSCValue* at = jsc_value_object_get_property(parsed, "at");
    char* where = jsc_value_to_string(at);
    if (std::strcmp(where, "loaded") == 0) {
      std::printf("loaded\n");
      std::fflush(stdout);
    } else {
      if (std::strcmp(where, "rtt") == 0) std::printf("%s %s\n", args, g_gaps.summary().c_str());
      std::fflush(stdout);
      _exit(0);
    }
    g_free(where);
    g_object_unref(at);
    g_object_unref(parsed);
  }
  JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(message), args);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(cmd);
  g_free(args);
  g_object_unref(cmd_value);
  g_object_unref(args_value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <page folder> <start path> [--sandbox]\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (argc > 3 && std::strcmp(argv[3], "--sandbox") == 0) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  }
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
  // The same global the shell defines, minus its key and checks, so pages
  // written against it (the real one included) run unchanged.
  WebKitUserScript* stub = webkit_user_script_new(
      "window.MarrowvaleShell = Object.freeze({ platform: 'linux', invoke: (cmd, args) =>"
      " window.webkit.messageHandlers.bench.postMessage({ cmd, args: JSON.stringify("
      "args === undefined ? {} : args) }) });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(ucm, stub);
  webkit_user_script_unref(stub);
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Marrowvale AI bench");
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 760);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::string uri = std::string("app://localhost/") + argv[2];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_main();
  return 0;
}
