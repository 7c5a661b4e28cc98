#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/fatal_stop.h"
#include "base/task_runtime.h"
#include "base/z85.h"
#include "config/identity.h"
#include "platform/environment.h"
#include "platform/gobject_ref.h"
#include "platform/os_name.h"
#include "platform/owned_ref.h"
#include "platform/private_file.h"
#include "platform/program_name.h"
#include "platform/random.h"
#include "platform/render_node.h"
#include "shell/asset_response.h"
#include "shell/bridge.h"
#include "shell/engine_thread.h"
#include "shell/main_poster.h"
#include "shell/network_lockdown.h"
#include "shell/shell_impl.h"

namespace mv {

namespace {

// Compositing on a machine without a GPU runs through software GL; measured
// here, turning it off saves ~55 ms of start and ~80 MB in the web process.
// A user's own setting always wins.
void prefer_software_rendering_without_gpu(platform::Environment& environment) {
  if (environment.get("WEBKIT_DISABLE_COMPOSITING_MODE")) return;
  // A folder that cannot be read shows no GPU either.
  if (platform::has_gpu_render_node().value_or(false)) return;
  environment.set_if_unset("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
}

}  // namespace

Shell::Impl::Impl(std::string key, AppContext ctx, const WindowEntry* entry, SetupHook hook,
                  CommandHandler command_handler, std::optional<std::filesystem::path> data_dir)
    : invoke_key(std::move(key)),
      context(std::move(ctx)),
      window_entry(entry),
      setup(std::move(hook)),
      handler(std::move(command_handler)),
      handle(std::move(data_dir), runtime) {}

// In order: stop taking work (the window and every answer channel go),
// end what calls in flight wait for, wait for the pools, then free.
Shell::Impl::~Impl() {
  MV_ASSERT_ENGINE_THREAD(engine());
  alive.reset();
  if (window) gtk_widget_destroy(window);
  release_dropped();
  poster->stop();
  replies.stop();
  arrivals.clear();
  if (ucm) g_signal_handlers_disconnect_by_data(ucm.get(), this);
  if (web_context) g_signal_handlers_disconnect_by_data(web_context.get(), this);
  handle.shut_down();
}

namespace {

using Impl = Shell::Impl;

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Impl*>(data)->serve(request);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  static_cast<Impl*>(data)->receive(message, reply);
  return TRUE;
}

void on_init_notifications(WebKitWebContext* context, gpointer) {
  platform::Owned<WebKitSecurityOrigin, webkit_security_origin_unref> origin(
      webkit_security_origin_new_for_uri(kLocalOrigin));
  // The call copies what it needs: the list and the origin stay ours.
  platform::Owned<GList, g_list_free> allowed(g_list_append(nullptr, origin.get()));
  webkit_web_context_initialize_notification_permissions(context, allowed.get(), nullptr);
}

// The page never needs a download; a response it cannot show stays unshown.
void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

gboolean on_start(gpointer data) {
  static_cast<Impl*>(data)->start();
  return G_SOURCE_REMOVE;
}

}  // namespace

void Shell::Impl::create_web_context() {
  platform::GObjectRef<WebKitWebsiteDataManager> data;
  bool has_data_folder = false;
  if (const auto& dir = handle.app_data_dir()) {
    // The folder also holds the session: keep it private to the user.
    if (platform::make_private_folder(*dir).ok()) {
      has_data_folder = true;
      data = platform::GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", (*dir / "webkit").c_str(), "base-cache-directory",
          (*dir / "cache").c_str(), nullptr));
    }
  }
  if (!data) {
    data = platform::GObjectRef<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new_ephemeral());
  }
  web_context = platform::GObjectRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_sandbox_enabled(web_context.get(), TRUE);
  webkit_web_context_register_uri_scheme(web_context.get(), kLocalScheme, on_app_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
  g_signal_connect(web_context.get(), "initialize-notification-permissions",
                   G_CALLBACK(on_init_notifications), this);
  g_signal_connect(web_context.get(), "download-started", G_CALLBACK(on_download), this);

  ucm = platform::GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  std::string script = bridge_script(invoke_key, platform::os_name());
  // Only the grant's own documents get the bridge and its key.
  std::string local_pages = std::string(grant().local_origin) + "/*";
  const char* const allow[] = {local_pages.c_str(), nullptr};
  platform::Owned<WebKitUserScript, webkit_user_script_unref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(ucm.get(), user_script.get());
  std::string handler_name(kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      ucm.get(), handler_name.c_str(), nullptr);
  std::string signal = "script-message-with-reply-received::" + handler_name;
  g_signal_connect(ucm.get(), signal.c_str(), G_CALLBACK(on_message), this);

  // Read back (or compiled) while the window is being built, off the path to
  // the first load. Without its data folder the program still has the filter.
  std::optional<std::filesystem::path> store;
  if (has_data_folder) store = *handle.app_data_dir() / "cache" / "filters";
  install_app_only_filter(ucm.get(), store,
                          [self = std::weak_ptr<Impl*>(alive)](const Status& in_force) {
                            auto shell = self.lock();
                            if (!shell) return;
                            // A page that could reach the network is never shown.
                            if (!in_force.ok())
                              fatal_stop("error while running Marrowvale AI: " + in_force.error());
                            (*shell)->lockdown_in_force = true;
                            (*shell)->load_when_ready();
                          });
}

void Shell::Impl::load_when_ready() {
  if (!view || !lockdown_in_force || page_requested) return;
  page_requested = true;
  std::string start_uri = std::string(kLocalOrigin) + "/" + std::string(window_entry->url);
  webkit_web_view_load_uri(view, start_uri.c_str());
  // The hook runs while the web process starts and before any request is
  // handed to the handler: requests that arrive meanwhile wait in `arrivals`.
  if (setup) {
    try {
      setup(handle);
    } catch (const std::exception& e) {
      fatal_stop(std::string("error while running Marrowvale AI: setup failed: ") + e.what());
    }
  }
  ready = true;
  hand_window_to_desktop();
  hand_on_parsed();
}

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  MV_ASSERT_ENGINE_THREAD(engine());
  answer_asset_request(request, context);
}

Result<ShellBuilder> ShellBuilder::create(platform::Environment& environment) {
  // First, so the program's other threads start with the environment final.
  prefer_software_rendering_without_gpu(environment);
  std::uint8_t bytes[16];
  MV_TRY(platform::fill_random(bytes));
  auto key = z85_encode(bytes);
  platform::wipe(bytes);
  return ShellBuilder(std::move(*key));
}

ShellBuilder& ShellBuilder::data_folder(std::optional<std::filesystem::path> folder) {
  data_folder_ = std::move(folder);
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(AppContext context) && {
  if (!context.config) return error("the application context holds no configuration");
  const WindowEntry* entry = nullptr;
  for (const auto& w : context.config->windows) {
    if (w.label == "main") entry = &w;
  }
  if (!entry) return error("the configuration holds no window \"main\"");
  // The window's class (X11) and application id (Wayland) are the program
  // name: the identifier, which the desktop entry names as StartupWMClass.
  const std::string program_name(context.config->identifier);
  platform::set_program_name(program_name);
  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the display");
  gdk_set_program_class(program_name.c_str());
  auto impl = std::make_unique<Shell::Impl>(std::move(invoke_key_), std::move(context), entry,
                                            std::move(setup_), std::move(handler_),
                                            std::move(data_folder_));
  impl->create_web_context();
  return std::make_unique<Shell>(std::move(impl));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

int Shell::run() {
  impl_->loop.reset(g_main_loop_new(nullptr, FALSE));
  g_idle_add_full(G_PRIORITY_HIGH, on_start, impl_.get(), nullptr);
  g_main_loop_run(impl_->loop.get());
  return 0;
}

void Shell::close() {
  if (impl_->window) gtk_window_close(GTK_WINDOW(impl_->window));
}

WebKitWebView* Shell::web_view() const { return impl_->view; }

AppHandle& Shell::app() { return impl_->handle; }

}  // namespace mv
