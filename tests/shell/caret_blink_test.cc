// The caret of a focused field stops blinking after the desktop's blink
// timeout without input and blinks again at the next key or click, pressed
// for real on the window under the display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/helper_process.h"
#include "shell_harness.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// Blinking as the engine reads it: on, with a cycle a person could see.
bool caret_blinks() {
  // Reads the on/off flag and the cycle length from GTK's default settings.
  gboolean blink = FALSE;
  gint cycle_ms = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blink, "gtk-cursor-blink-time",
               &cycle_ms, nullptr);
  // A cycle of an hour or more counts as not blinking. For example, blink on with a 1200 ms cycle
  // gives true, while blink on with a cycle raised past 3,600,000 ms gives false.
  return blink && cycle_ms < 60 * 60 * 1000;
}

// Answers the page once the blinking is as it asks, or at a wide hang guard
// with whatever it is then.
class BlinkWatch {
 public:
  BlinkWatch() {
    // Re-checks on every change of gtk-cursor-blink-time. The unary plus turns the lambda into a
    // plain function pointer, and this is passed as user data, so the destructor must disconnect
    // the handler.
    handler_ = g_signal_connect(gtk_settings_get_default(), "notify::gtk-cursor-blink-time",
                                G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                  static_cast<BlinkWatch*>(self)->check();
                                }),
                                this);
  }
  // Both the signal handler and any pending guard are removed, so neither callback can reach a
  // destroyed watch.
  ~BlinkWatch() {
    g_signal_handler_disconnect(gtk_settings_get_default(), handler_);
    if (guard_) g_source_remove(guard_);
  }
  BlinkWatch(const BlinkWatch&) = delete;
  BlinkWatch& operator=(const BlinkWatch&) = delete;

  // Only one reply is held at a time. The immediate check answers at once when the state already
  // matches, which also removes the guard.
  void answer_when(bool blinking, Reply reply) {
    want_ = blinking;
    pending_ = std::move(reply);
    // After 30 s the guard answers with the current state, whatever it is. guard_ is zeroed first
    // so answer does not remove a source that GLib drops itself after G_SOURCE_REMOVE.
    guard_ = g_timeout_add_seconds(
        30,
        +[](gpointer self) {
          auto* watch = static_cast<BlinkWatch*>(self);
          watch->guard_ = 0;
          watch->answer();
          return G_SOURCE_REMOVE;
        },
        this);
    check();
  }

 private:
  void check() {
    // Acts only while a reply waits, so notifications between requests are ignored.
    if (pending_ && caret_blinks() == want_) answer();
  }
  void answer() {
    if (guard_) g_source_remove(std::exchange(guard_, 0));
    // Resolves with the observed state rather than want_, so a timed-out wait reports the
    // mismatch. Clearing pending_ keeps a later notification from answering twice.
    if (auto reply = std::exchange(pending_, std::nullopt)) reply->resolve(caret_blinks());
  }

  gulong handler_ = 0;
  guint guard_ = 0;
  bool want_ = false;
  std::optional<Reply> pending_;
};

// One bounded xdotool call on this process's window.
void xdo(std::vector<std::string> args) {
  // Prefixes a 60-second timeout and an xdotool search that waits for this process's visible
  // window whose name ends in "shell test", then focuses it. The caller's arguments act on that
  // window, and %1 names the first match.
  args.insert(args.begin(),
              {"60", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
               std::to_string(getpid()), "--name", "shell test$", "windowfocus", "--sync"});
  auto r = platform::run_child({"/usr/bin/timeout", args, {}});
  // A failure is recorded as non-fatal and shows the child's output or error.
  EXPECT_TRUE(r.ok() && r->exit_status == 0) << (r.ok() ? r->out : r.error());
}

TEST(ShellCaret, StopsBlinkingAfterTheDesktopsTimeoutAndBlinksAgainAtAKeyOrAClick) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  // The desktop's own setting, read as the program starts: a one-second timeout.
  const testing::ScopedTempFolder config("mv-gtk-config-");
  // The settings file sits under a temporary XDG_CONFIG_HOME with a one-second blink timeout, so
  // the idle stop comes quickly. GTK must read it at start, which timeout_seen later confirms.
  fs::create_directories(config.path() / "gtk-3.0");
  std::ofstream(config.path() / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-cursor-blink=true\ngtk-cursor-blink-timeout=1\n";
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);

  std::optional<BlinkWatch> watch;
  gint timeout_seen = 0;
  testing::PageRun run;
  run.files["index.html"] =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>"
      "<input id=\"f\" type=\"text\"><script src=\"key.js\"></script>"
      "<script src=\"test.js\"></script></body></html>";
  run.files["test.js"] = R"JS((async () => {
    const S = window.MarrowvaleShell;
    const f = document.getElementById('f');
    f.focus();
    const box = f.getBoundingClientRect();
    const x = Math.round(box.left + box.width / 2), y = Math.round(box.top + box.height / 2);
    const seen = {};
    seen.idle = await S.invoke('blinks_when', { blinking: false });
    seen.afterKey = await S.invoke('press', { key: 'x' });
    seen.idleAgain = await S.invoke('blinks_when', { blinking: false });
    seen.afterClick = await S.invoke('press', { x, y });
    seen.idleLast = await S.invoke('blinks_when', { blinking: false });
    seen.value = f.value;
    seen.focused = document.activeElement === f;
    await S.invoke('report', seen);
  })();)JS";
  run.handler = [&](InvokeRequest& request, AppHandle&) {
    // The watch and the timeout reading are set up on the first request, once run_page has GTK
    // running.
    if (!watch) {
      watch.emplace();
      g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-timeout", &timeout_seen, nullptr);
    }
    if (request.command == "blinks_when") {
      // A request without "blinking" waits for blinking.
      watch->answer_when(request.args.value("blinking", true), std::move(request.reply));
    } else if (request.command == "press") {
      if (request.args.contains("key")) {
        xdo({"key", request.args["key"].get<std::string>()});
      } else {
        xdo({"mousemove", "--window", "%1", std::to_string(request.args["x"].get<int>()),
             std::to_string(request.args["y"].get<int>()), "click", "1"});
      }
      // After each press, the reply waits for blinking to resume.
      watch->answer_when(true, std::move(request.reply));
    } else {
      return false;
    }
    return true;
  };
  // The watch is destroyed in the after_run hook, so its handler and guard are gone before
  // run_page returns.
  run.after_run = [&] { watch.reset(); };
  auto result = testing::run_page(std::move(run));
  // Unset so later tests in this process do not inherit the temporary settings.
  unsetenv("XDG_CONFIG_HOME");

  // A value other than 1 means GTK did not read the temporary settings file.
  ASSERT_EQ(timeout_seen, 1) << "GTK started before the test gave it its desktop settings";
  ASSERT_TRUE(result.report) << "the page never reported";
  const Json& seen = *result.report;
  EXPECT_EQ(seen["idle"], false) << "still blinking after the timeout";
  EXPECT_EQ(seen["afterKey"], true) << "a key press did not start the blinking again";
  EXPECT_EQ(seen["idleAgain"], false);
  EXPECT_EQ(seen["afterClick"], true) << "a click did not start the blinking again";
  EXPECT_EQ(seen["idleLast"], false);
  // The presses reached the page as they would without us.
  EXPECT_EQ(seen["value"], "x");
  EXPECT_EQ(seen["focused"], true);
}

}  // namespace
}  // namespace mv
