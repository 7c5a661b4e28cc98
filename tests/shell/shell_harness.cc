#include "shell_harness.h"

#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "config/app_config.h"
#include "config/asset_table_builder.h"
#include "platform/environment.h"
#include "shell/program_shell.h"
#include "support/temp_folder.h"

namespace mv::testing {

namespace fs = std::filesystem;

namespace {

// One home per process: the engine's helpers remember paths under it (the
// sandbox binds $HOME/.cache), so it must outlive every shell of the process;
// it goes at the process's exit.
const fs::path& process_home() {
  static const ScopedTempFolder home("mv-shell-home-");
  return home.path();
}

// The real configuration under another window title, so end-to-end tests
// that look for "Marrowvale AI" never find these windows.
const AppConfig* test_config() {
  static const WindowEntry window = [] {
    WindowEntry w = app_config().windows[0];
    w.title = "Marrowvale AI shell test";
    return w;
  }();
  static const AppConfig config = [] {
    AppConfig c = app_config();
    c.windows = {&window, 1};
    return c;
  }();
  return &config;
}

}  // namespace

PageResult run_page(PageRun run) {
  PageResult result;
  // Made before the shell, so it goes after it.
  const ScopedTempFolder folder("mv-shell-");
  const fs::path& root = folder.path();
  // Never the real profile: the shell keeps its web data under these folders.
  setenv("HOME", process_home().c_str(), 1);
  setenv("XDG_DATA_HOME", run.data_home.empty() ? (root / "data").c_str() : run.data_home.c_str(),
         1);
  if (run.no_data_folder) {
    // As with HOME unset; the engine's own folders stay where HOME put them.
    setenv("XDG_CACHE_HOME", (process_home() / ".cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (process_home() / ".config").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
  }

  auto builder = program_shell_builder(*platform::Environment::of_process());
  if (!builder.ok()) return result;
  result.invoke_key = builder->invoke_key();
  run.files["key.js"] = "window.TEST_KEY = " + dump_json(result.invoke_key) + ";\n";
  for (const auto& [path, bytes] : run.files) {
    fs::path file = root / "ui" / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  auto built = build_asset_table(root / "ui");
  if (!built.ok()) return result;
  auto context = make_app_context(to_asset_table(std::move(built).value()));
  if (!context.ok()) return result;
  context->config = test_config();
  AppConfig with_csp;  // outlives the shell, which keeps a pointer to it
  if (run.csp) {
    with_csp = *test_config();
    with_csp.csp = *run.csp;
    context->config = &with_csp;
  }
  if (run.icon) {
    context->window_icon = {reinterpret_cast<const std::uint8_t*>(run.icon->data()),
                            run.icon->size()};
  }

  Shell* shell_ptr = nullptr;
  auto handler = run.handler;
  builder->setup([setup = run.setup](AppHandle& app) {
    if (setup) setup(app);
  });
  builder->invoke_handler([&](InvokeRequest& request, AppHandle& app) {
    if (request.command == "report") {
      result.report = request.args;
      request.reply.resolve(nullptr);
      shell_ptr->close();
      return true;
    }
    return handler ? handler(request, app) : false;
  });
  auto shell = std::move(*builder).build(std::move(context).value());
  if (!shell.ok()) {
    return result;
  }
  shell_ptr = shell->get();
  struct Timer {
    Shell* shell;
    guint id;
  } timer{shell_ptr, 0};
  timer.id = g_timeout_add_seconds(
      static_cast<guint>(run.limit.count()),
      [](gpointer t) {
        auto* self = static_cast<Timer*>(t);
        self->id = 0;
        self->shell->close();
        return G_SOURCE_REMOVE;
      },
      &timer);
  (*shell)->run();
  if (timer.id) g_source_remove(timer.id);
  if (run.after_run) run.after_run();
  if (run.no_data_folder) setenv("HOME", process_home().c_str(), 1);
  return result;
}

}  // namespace mv::testing
