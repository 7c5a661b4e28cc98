#include "shell_harness.h"

#include <glib-unix.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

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

// The processes this one started that are still running.
std::set<pid_t> child_processes() {
  std::set<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t pid = 0;
    while (in >> pid) out.insert(pid);
  }
  return out;
}

// The engine's helper processes outlive the shell until the main loop has heard
// it go, and meanwhile still write under its folders: they must be gone before
// those folders are removed, or they make them again.
void wait_for_processes_started_since(const std::set<pid_t>& before) {
  int running = 0;
  for (pid_t pid : child_processes()) {
    if (before.contains(pid)) continue;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;  // already gone
    ++running;
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, pidfd, G_IO_IN,
        [](int fd, GIOCondition, gpointer count) {
          ::close(fd);
          --*static_cast<int*>(count);
          return G_SOURCE_REMOVE;
        },
        &running, nullptr);
  }
  // A hang guard, not a measure: a helper that never ends leaves its folder.
  bool late = false;
  const guint guard = g_timeout_add_seconds(
      60,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (running > 0 && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(guard);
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

  const std::set<pid_t> children_before = child_processes();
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
  shell->reset();
  wait_for_processes_started_since(children_before);
  if (run.no_data_folder) setenv("HOME", process_home().c_str(), 1);
  return result;
}

}  // namespace mv::testing
