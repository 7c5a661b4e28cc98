// Runs the real shell under the display with a test page of its own and a
// handler of the test's, until the page reports or a time limit passes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "shell/shell.h"

namespace mv::testing {

struct PageRun {
  std::map<std::string, std::string> files;  // path under the page folder -> bytes
  // Called for every command but "report"; return false for unknown.
  std::function<bool(InvokeRequest&, AppHandle&)> handler;
  std::function<void(AppHandle&)> setup;
  // A hang guard: the page reports long before on any machine.
  std::chrono::seconds limit{240};
  // XDG_DATA_HOME for this run; a fresh folder when empty.
  std::string data_home;
  // Runs once the window has closed, before the shell goes.
  std::function<void()> after_run;
  // No data folder at all: XDG_DATA_HOME and HOME unset.
  bool no_data_folder = false;
  // Replaces the configured content security policy when set.
  std::optional<std::string> csp;
  // Replaces the window icon's PNG bytes when set.
  std::optional<std::string> icon;
};

struct PageResult {
  std::optional<Json> report;  // the args of the page's "report" call
  std::string invoke_key;
};

// The page folder also gets /key.js: `window.TEST_KEY = "<invoke key>"`.
PageResult run_page(PageRun run);

}  // namespace mv::testing
