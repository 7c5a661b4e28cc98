// The engine's floor: a bare WebKitGTK window that serves a folder through an
// app:// scheme and answers a raw message handler, with nothing of the shell
// but what the engine is asked to do the same way: web process sandboxed,
// compositing off where there is no GPU, a persistent data folder, the same
// view settings.
//   bare_window <page folder> <start path, e.g. "index.html?mode=dcl">
// Marks from the page: "dcl" and "answered" end the process; "rtt" prints the
// page's figures and ends it; "loaded" prints "loaded" and keeps running.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// As the shell does: no compositing through software GL, a user's setting wins.
void prefer_software_rendering_without_gpu() {
  if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return;
  }
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

// The shell's data folder rule (web data and cache under the user's data
// folder) with a folder of the floor's own.
WebKitWebContext* make_context() {
  const char* base = std::getenv("XDG_DATA_HOME");
  std::filesystem::path dir = base && *base == '/'
                                  ? std::filesystem::path(base)
                                  : std::filesystem::path(g_get_home_dir()) / ".local" / "share";
  dir /= "com.marrowvaleai.bench-floor";
  g_mkdir_with_parents(dir.c_str(), 0700);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (dir / "webkit").c_str(),
                                      "base-cache-directory", (dir / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <page folder> <start path>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  prefer_software_rendering_without_gpu();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = make_context();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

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
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* id :
         {"LinkPreconnect", "LinkPreconnectEarlyHints", "LinkDNSPrefetch", "LinkPrefetch"}) {
      if (std::strcmp(webkit_feature_get_identifier(feature), id) == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::string uri = std::string("app://localhost/") + argv[2];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_main();
  return 0;
}
