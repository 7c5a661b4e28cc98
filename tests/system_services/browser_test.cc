// open_in_browser through the real desktop's default handler, which here is a
// recording stand-in registered in private XDG folders before GIO starts.
#include "app/browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_setup.h"
#include "commands/dispatch.h"
#include "platform/thread.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// Set once by install_recorder before the tests run; the recorder script and calls_dir both derive
// from it.
fs::path g_root;  // private XDG tree of this test process

fs::path calls_dir() { return g_root / "calls"; }

// Every call of the recorder, each argument on a line of its own, once there
// are `expected` (bounded by a minute: the handler starts without being waited for).
std::vector<std::vector<std::string>> recorded_calls(size_t expected) {
  std::vector<std::vector<std::string>> calls;
  // Up to 6000 rounds with a 10 ms sleep between them, the minute the comment above names; the
  // last read is returned even when it has fewer calls than expected.
  for (int i = 0; i < 6000; ++i) {
    calls.clear();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(calls_dir()))
      if (e.path().extension() == ".args") files.push_back(e.path());
    // File names start with the recorder's nanosecond time, so sorting by name puts calls in the
    // order they began.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f);
      std::vector<std::string> args;
      for (std::string line; std::getline(in, line);) args.push_back(line);
      calls.push_back(args);
    }
    // Stops as soon as enough complete .args files exist. The recorder renames each file only
    // after writing it, so no half-written call is read.
    if (calls.size() >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return calls;
}

class BrowserTest : public ::testing::Test {
 protected:
  // The desktop is created per test, after main has already pointed the XDG variables at the
  // private tree.
  BrowserTest() { state_.desktop = platform::Desktop::create(); }
  void SetUp() override {
    // Clears the calls of earlier tests so each test counts only its own.
    fs::remove_all(calls_dir());
    fs::create_directories(calls_dir());
  }
  AppState state_;
};

TEST_F(BrowserTest, UrlArrivesWholeAsOneArgument) {
  const mv::testing::ScopedTempFolder folder("mv-browser-pwned-");
  const fs::path pwned = folder / "pwned";
  // The first URL carries spaces, quotes and an ampersand. The second would create the pwned file
  // if any shell expanded its $(…). Each must arrive unchanged as a single argument.
  const std::string urls[] = {"https://example.com/a b?q=c d&x=\"y\"",
                              "https://example.com/$(touch " + pwned.string() + ");'x'"};
  for (const std::string& url : urls) {
    // Called by hand so every URL starts from an empty calls folder and recorded_calls(1) sees
    // only its own call.
    SetUp();
    ASSERT_TRUE(open_in_browser(state_, url).ok());
    auto calls = recorded_calls(1);
    ASSERT_EQ(calls.size(), 1u) << url;
    EXPECT_EQ(calls[0], std::vector<std::string>{url});
  }
  // The file still being absent shows that no shell ever ran the command inside the second URL.
  EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(BrowserTest, FailureCarriesTheSystemsText) {
  // No handler is registered for this scheme in the private tree, so the desktop's open fails and
  // its own text should follow the prefix.
  auto r = open_in_browser(state_, "mv-no-such-scheme://x");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 returns 0 only when the error starts with the prefix.
  EXPECT_EQ(r.error().rfind("Could not open browser: ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("Could not open browser: ").size());
}

TEST_F(BrowserTest, OpenLinkOpensAnAllowedLinkEachTime) {
  TaskRuntime runtime{platform::start_thread};
  auto state = build_app_state({"", std::nullopt, {}});
  ASSERT_TRUE(state.ok());
  const std::string link = "https://connect.example/start?id=1";
  (*state)->allowed_links.add(link);
  const CommandContext context{runtime, *state};
  // Opening the same allowed link twice checks that the first open does not use up its permission.
  for (int i = 0; i < 2; ++i) {
    std::optional<Result<Json>> answer;
    InvokeRequest request{"open_link", {{"url", link}}, Reply([&](Result<Json> r) { answer = r; })};
    ASSERT_TRUE(dispatch_command(request, context));
    ASSERT_TRUE(answer.has_value()) << "open_link answers at once";
    ASSERT_TRUE(answer->ok()) << answer->error();
    EXPECT_TRUE(answer->value().is_null());
  }
  EXPECT_EQ(recorded_calls(2).size(), 2u);
}

void install_recorder(const fs::path& root) {
  g_root = root;
  fs::create_directories(g_root / "data" / "applications");
  fs::create_directories(g_root / "config");
  fs::create_directories(calls_dir());
  fs::path recorder = g_root / "recorder.sh";
  // The recorder writes each argument on its own line to a .tmp file, then renames it to .args.
  // The name joins nanosecond time and process id, so concurrent calls do not collide.
  std::ofstream(recorder) << "#!/bin/sh\nf=\"" << calls_dir().string()
                          << "/$(date +%s%N)-$$\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                             "done > \"$f.tmp\" && mv \"$f.tmp\" \"$f.args\"\n";
  fs::permissions(recorder, fs::perms::owner_all);
  // The %u field code passes the URL to the recorder as one argument, with no quoting left to a
  // shell.
  std::ofstream(g_root / "data" / "applications" / "mv-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n";
  // Makes the recorder the default for both http and https in the private config home.
  std::ofstream(g_root / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=mv-recorder.desktop\n"
         "x-scheme-handler/http=mv-recorder.desktop\n";
  ::setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (g_root / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (g_root / "none").c_str(), 1);
}

}  // namespace
}  // namespace mv

int main(int argc, char** argv) {
  // GIO reads the XDG folders once, so they are set before anything else runs.
  const mv::testing::ScopedTempFolder root("mv-browser-");
  // root lives until main returns, so the private tree outlasts every test.
  mv::install_recorder(root.path());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
