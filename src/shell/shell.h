// The desktop shell on GTK 3 + WebKitGTK: one window from the configuration,
// the page served from the asset table, and the invoke bridge that hands
// page requests to the command handler on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/reply.h"
#include "base/result.h"
#include "config/app_config.h"
#include "platform/environment.h"

typedef struct _WebKitWebView WebKitWebView;

namespace mv {

using SetupHook = std::function<void(AppHandle&)>;
using CommandHandler = std::function<bool(InvokeRequest&, AppHandle&)>;

class Shell;

class ShellBuilder {
 public:
  // Makes the per-process invoke key (16 random bytes as Z85) and makes the
  // shell's one change to the environment (compositing off without a GPU).
  static Result<ShellBuilder> create(platform::Environment& environment);

  // Where the web data and the session are kept; none (the default): nothing is
  // kept past the run.
  ShellBuilder& data_folder(std::optional<std::filesystem::path> folder);
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& invoke_handler(CommandHandler handler);
  const std::string& invoke_key() const { return invoke_key_; }

  // Fails when GTK cannot start (no display) or the context has no window.
  Result<std::unique_ptr<Shell>> build(AppContext context) &&;

 private:
  explicit ShellBuilder(std::string key) : invoke_key_(std::move(key)) {}
  std::string invoke_key_;
  std::optional<std::filesystem::path> data_folder_;
  SetupHook setup_;
  CommandHandler handler_;
};

class Shell {
 public:
  struct Impl;
  explicit Shell(std::unique_ptr<Impl> impl);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop: creates the window, loads the start page, calls the
  // setup hook, serves requests; returns 0 once the window was closed.
  int run();
  // Closes the window as the user would (tests, benchmarks).
  void close();
  // Null before run() has created the window.
  WebKitWebView* web_view() const;
  AppHandle& app();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace mv
