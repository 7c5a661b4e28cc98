// Start-up: prepares the shell, builds the application context on a thread of
// its own, and hands the main thread to the shell's event loop.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_setup.h"
#include "base/fatal_stop.h"
#include "commands/dispatch.h"
#include "config/app_config.h"
#include "platform/app_data_dir.h"
#include "platform/desktop_helper.h"
#include "platform/environment.h"
#include "platform/open_file_limit.h"
#include "platform/program_handover.h"
#include "platform/thread.h"
#include "shell/program_shell.h"
#include "shell/shell.h"

namespace mv {

namespace {

constexpr std::size_t kContextStackBytes = 8u << 20;
// Linux keeps 15 characters of a thread name; these are the distinctive words
// of "generated brannock context creation", where a plain cut would keep
// mostly "generated ".
constexpr const char* kContextThreadName = "brannock contex";

AppContext make_context_on_big_stack(AssetTable assets) {
  std::optional<AppContext> built;
  Status started =
      platform::start_thread(kContextStackBytes, kContextThreadName, ThreadEnd::kJoined, [&] {
        auto context = make_app_context(std::move(assets));
        if (!context.ok()) {
          fatal_stop("failed to create the generated application context: " + context.error());
        }
        built.emplace(std::move(context).value());
      });
  if (!started.ok()) fatal_stop("unable to create thread with 8MiB stack: " + started.error());
  return std::move(*built);
}

}  // namespace

[[noreturn]] void run() {
  // Each request in flight holds a socket: allow as many as the system does, else run on.
  (void)platform::raise_open_file_limit();
  // An install ended by a kill leaves its package beside the program.
  remove_stale_update_files();
  const std::shared_ptr<platform::Environment> environment = platform::Environment::of_process();
  auto builder = program_shell_builder(*environment);
  if (!builder.ok()) fatal_stop("error while running Marrowvale AI: " + builder.error());
  // The session and the HTTP client are made while GTK and the web process start.
  EarlyAppSetup setup(app_data_dir(*environment, app_config().identifier), environment);
  // Filled by the setup hook, read by the command handler: both on the shell's main thread.
  auto slot = std::make_shared<AppStateSlot>();
  builder->setup([setup = std::move(setup), slot](AppHandle& app) { setup(app, *slot); })
      .invoke_handler([slot](InvokeRequest& request, AppHandle& app) {
        return dispatch_command(request, {app.runtime(), slot->state(), &app_config().updater});
      });
  AssetTable assets = embedded_asset_table();
  AppContext context = make_context_on_big_stack(std::move(assets));
  auto shell = std::move(*builder).build(std::move(context));
  if (!shell.ok()) fatal_stop("error while running Marrowvale AI: " + shell.error());
  int status = (*shell)->run();
  // The shell ends its calls in flight and waits for its threads as it goes;
  // the engine's own globals are left to the exit.
  shell->reset();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace mv

int main(int argc, char** argv) {
  // A dialog helper shows its one dialog and ends before any of the program starts.
  if (auto status = mv::platform::run_desktop_helper(
          argc, argv, {mv::app_config().identifier, mv::default_window_icon()},
          *mv::platform::Environment::of_process()))
    return *status;
  mv::run();
}
