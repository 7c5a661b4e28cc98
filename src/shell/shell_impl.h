// The shell's state, shared by the files that each do one part of its work:
// shell.cc (lifetime, builder), page_requests.cc, shell_window.cc and the
// asset scheme in asset_response.cc. Members are destroyed in the order
// ~Impl() relies on: keep it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/reply.h"
#include "base/result.h"
#include "base/task_runtime.h"
#include "config/app_config.h"
#include "platform/gobject_ref.h"
#include "platform/owned_ref.h"
#include "platform/thread.h"
#include "platform/window_export.h"
#include "shell/args_budget.h"
#include "shell/bridge.h"
#include "shell/caret_blink.h"
#include "shell/engine_thread.h"
#include "shell/main_poster.h"
#include "shell/page_reply.h"
#include "shell/shell.h"

namespace mv {

using BytesRef = platform::Owned<GBytes, g_bytes_unref>;

struct Shell::Impl {
  // One keyed request from arrival until it is handed to the command handler.
  // Requests reach the handler in arrival order, whichever parse ends first.
  struct Arrival {
    std::string command;
    BytesRef args_text;  // read by whichever thread parses, then released
    std::size_t args_bytes = 0;
    std::optional<Result<Json>> args;  // main thread only
    Reply reply;

    Result<Json> parse();
  };

  Impl(std::string key, AppContext ctx, const WindowEntry* entry, SetupHook hook,
       CommandHandler command_handler, std::optional<std::filesystem::path> data_dir);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  const EngineThread& engine() const { return poster->engine(); }

  const ShellCommandGrant& grant() const {
    return context.grant ? *context.grant : shell_command_grant();
  }
  bool shows_local_document() const;
  void create_web_context();
  void start();
  void load_when_ready();
  // The program's dialogs belong to the window: once both it and the setup are there.
  void hand_window_to_desktop();
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  void dispatch(InvokeRequest& request);
  void hand_on_parsed();
  void serve(WebKitURISchemeRequest* request);
  void hold_dropped(WebKitScriptMessageReply* reply);
  // Once the document that sent them is gone, releasing cannot answer anyone.
  void release_dropped();

  std::string invoke_key;
  AppContext context;
  const WindowEntry* window_entry;
  SetupHook setup;
  CommandHandler handler;
  // Made on the thread that builds the shell: the engine's thread.
  std::shared_ptr<MainPoster> poster = MainPoster::create();
  PageReplies replies{poster};
  TaskRuntime runtime{platform::start_thread};
  AppHandle handle;
  platform::GObjectRef<WebKitWebContext> web_context;
  platform::GObjectRef<WebKitUserContentManager> ucm;
  GtkWidget* window = nullptr;    // owned by GTK once shown; destroyed here
  WebKitWebView* view = nullptr;  // the window's child
  std::unique_ptr<CaretBlinkTimeout> caret_blink;
  platform::Owned<GMainLoop, g_main_loop_unref> loop;
  bool ready = false;
  // The page loads only once the filter is in force.
  bool lockdown_in_force = false;
  bool page_requested = false;
  std::optional<ParentWindow> window_handle;
  int crash_reloads = 0;
  // Waiting for their parse, or for the setup hook to have run.
  std::deque<std::shared_ptr<Arrival>> arrivals;
  ArgsBudget args_budget{kMaxArgsInFlightBytes};
  // Expires with this object; parses that end later find nobody to tell.
  std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);
  std::deque<ReplyRef> dropped;
};

}  // namespace mv
