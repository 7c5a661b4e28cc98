// The shell showing the bench page, built exactly as the program builds it
// (page embedded at build time, invoke key, bridge, the program's own setup
// hook with its session read and HTTP client, handler).
//   shell_bench_app <mode: dcl | invoke | rtt | idle | focus>
// Same marks and exits as bare_window.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/app_setup.h"
#include "config/app_config.h"
#include "platform/app_data_dir.h"
#include "platform/environment.h"
#include "rtt_gaps.h"
#include "shell/program_shell.h"
#include "shell/shell.h"

namespace mv {
AssetTable bench_asset_table();
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "idle";
  static std::string url = "index.html?mode=" + mode;
  static mv::WindowEntry window = mv::app_config().windows[0];
  window.url = url;
  window.title = "Marrowvale AI bench";
  static mv::AppConfig config = mv::app_config();
  config.windows = {&window, 1};

  const auto environment = mv::platform::Environment::of_process();
  auto builder = mv::program_shell_builder(*environment);
  if (!builder.ok()) return 101;
  mv::EarlyAppSetup setup(mv::app_data_dir(*environment, mv::app_config().identifier), environment);
  auto slot = std::make_shared<mv::AppStateSlot>();
  builder->setup([setup = std::move(setup), slot](mv::AppHandle& app) { setup(app, *slot); });
  static Gaps gaps;
  builder->invoke_handler([](mv::InvokeRequest& request, mv::AppHandle&) {
    if (request.args.contains("seq")) gaps.note("\"seq\"");
    if (request.command == "mark") {
      std::string at = request.args.value("at", "");
      if (at == "loaded") {
        std::printf("loaded\n");
        std::fflush(stdout);
      } else {
        if (at == "rtt") {
          std::printf("%s %s\n", mv::dump_json(request.args).c_str(), gaps.summary().c_str());
        }
        std::fflush(stdout);
        _exit(0);
      }
    }
    request.reply.resolve(request.args);
    return true;
  });
  auto context = mv::make_app_context(mv::bench_asset_table());
  if (!context.ok()) return 101;
  context->config = &config;
  auto shell = std::move(*builder).build(std::move(context).value());
  if (!shell.ok()) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 101;
  }
  return (*shell)->run();
}
