// The page in the window "main" reaches the program's native commands through
// the keyed bridge and nothing else of the shell: no command of the shell's
// own, no update command, nothing from another frame.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "config/app_config.h"
#include "shell_harness.h"

namespace mv {
namespace {

using testing::PageRun;
using testing::run_page;

// Owned by the after-paint signal connection and deleted by its destroy notify when that
// connection is disconnected.
struct PendingGeometry {
  Reply reply;
  GtkWidget* window;
  GdkFrameClock* clock;
  gulong handler = 0;
};

// Runs in the frame clock's after-paint phase. gdk_display_sync makes the server process every
// request GTK has sent, including a resize from this frame's layout, before the geometry is read.
// The reply is [x, y, width, height]. After the disconnect, pending is deleted and must not be
// used.
void send_server_geometry(GdkFrameClock*, gpointer data) {
  auto* pending = static_cast<PendingGeometry*>(data);
  GdkWindow* window = gtk_widget_get_window(pending->window);
  gdk_display_sync(gdk_window_get_display(window));  // the server has taken all sent
  int x = 0, y = 0, width = 0, height = 0;
  gdk_window_get_geometry(window, &x, &y, &width, &height);
  pending->reply.resolve(Json{x, y, width, height});
  g_signal_handler_disconnect(pending->clock, pending->handler);  // frees pending
}

void free_pending_geometry(gpointer data, GClosure*) { delete static_cast<PendingGeometry*>(data); }

// The window's place and size as the X server has them, asked once GTK has sent
// what its next frame held (a resize goes out at the frame's layout): so the
// answer is ordered after whatever the shell did with the page's requests before.
void answer_server_geometry(Reply reply) {
  GtkWidget* shown = nullptr;
  GList* windows = gtk_window_list_toplevels();
  // The last mapped top-level window in the list is used. With none mapped, the reply is rejected.
  for (GList* w = windows; w; w = w->next) {
    if (gtk_widget_get_mapped(GTK_WIDGET(w->data))) shown = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  if (!shown) return reply.reject("no window on screen");
  GdkFrameClock* clock = gtk_widget_get_frame_clock(shown);
  // The clock is stored so the disconnect uses the same object the handler was connected to.
  auto* pending = new PendingGeometry{std::move(reply), shown, clock};
  // free_pending_geometry runs when this handler is disconnected, which deletes pending.
  pending->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(send_server_geometry),
                                           pending, free_pending_geometry, GConnectFlags{});
  // Requesting the phase schedules a frame even when nothing needs redrawing; otherwise
  // after-paint might never fire and the reply would hang.
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>"
    "<script src=\"key.js\"></script><script src=\"grant.js\"></script></body></html>";

TEST(ShellGrant, GrantsTheWindowMainNoShellCommand) {
  const ShellCommandGrant& grant = shell_command_grant();
  EXPECT_EQ(grant.window, "main");
  EXPECT_EQ(grant.local_origin, "app://localhost");
  EXPECT_TRUE(grant.commands.empty());
  auto context = make_app_context(AssetTable{});
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->grant, &grant);
}

TEST(ShellGrant, OnlyNativeCommandsFromTheOwnDocument) {
  std::mutex mu;
  std::vector<std::string> seen;  // every name that reached the handler
  std::set<std::string> ran;      // names the program's dispatcher took
  PageRun run;
  run.files["index.html"] = std::string(kPage);
  // settle turns each outcome into {ok, v} or {ok, e}. The 21 names cover plugin-style names, bare
  // shell names, case, trailing-space and NUL variants, and object-prototype keys. names is made
  // with Object.create(null) so keys such as __proto__ are stored as plain entries.
  run.files["grant.js"] = R"JS((async () => {
    const S = window.MarrowvaleShell;
    const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: typeof e === 'string' ? e : 'not a text' }));
    const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
    const r = { names: Object.create(null) };
    r.platform = await settle(S.invoke('platform'));
    r.checkUpdate = await settle(S.invoke('check_update'));
    for (const name of [
      'plugin:window|set_title', 'plugin:window|close', 'plugin:window|title',
      'plugin:app|exit', 'plugin:app|version', 'plugin:webview|create_webview_window',
      'plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:event|emit',
      'set_title', 'close', 'exit', 'check', 'download_and_install', 'PLATFORM', 'platform ',
      'check_update\u0000', '__proto__', 'constructor', 'toString', 'report_',
    ]) {
      r.names[name] = await settle(S.invoke(name, {}));
    }
    r.shellKeys = Object.keys(S).sort();
    r.before = [window.innerWidth, window.innerHeight];
    r.serverBefore = await settle(S.invoke('server_geometry'));
    window.resizeTo(200, 200);
    window.moveTo(40, 40);
    window.close();
    // The shell takes these in order before this round trip; had it closed
    // or resized the window, the page would see it by the next frame.
    await settle(S.invoke('platform'));
    await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
    r.after = [window.innerWidth, window.innerHeight];
    r.serverAfter = await settle(S.invoke('server_geometry'));
    // A frame gets no bridge of its own, and its posts without the key are
    // dropped. (Only the asset table's own files can be framed at all; a
    // frame of that origin is the page's own code and may use the parent's.)
    // The frame posts its probes, then tells this page, whose round trip
    // through the bridge is taken after them: any answer to a probe reaches
    // the frame before this one reaches here.
    const fromFrame = () => new Promise((res) => addEventListener('message', (ev) => res(ev.data), { once: true }));
    const noAnswer = () => sleep(120000).then(() => 'no answer from the frame');
    const frame = document.createElement('iframe');
    frame.src = 'frame.html';
    const probed = fromFrame();
    document.body.append(frame);
    r.frame = await Promise.race([probed, noAnswer()]);
    if (r.frame === 'probed') {
      await settle(S.invoke('platform'));
      const outcome = fromFrame();
      frame.contentWindow.postMessage('report', '*');
      r.frame = await Promise.race([outcome, noAnswer()]);
    }
    r.stillWorks = await settle(S.invoke('platform'));
    await S.invoke('report', r);
  })();)JS";
  run.files["frame.html"] =
      "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
      "<script src=\"frame.js\"></script></body></html>";
  // The frame records whether it has a shell of its own and can see its parent's. It posts two raw
  // messages to the mv message handler, one without a key and one with a guessed 20-character key,
  // and marks each result as it settles.
  run.files["frame.js"] = R"JS((async () => {
    const out = {};
    out.ownShell = typeof window.MarrowvaleShell;
    try { out.parentShell = typeof parent.MarrowvaleShell; } catch (e) { out.parentShell = e.name; }
    const H = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mv;
    out.probes = {};
    if (H) {
      for (const [name, msg] of Object.entries({
        noKey: { cmd: 'frame_probe', args: '{}' },
        guessed: { key: 'x'.repeat(20), cmd: 'frame_probe', args: '{}' },
      })) {
        out.probes[name] = 'pending';
        H.postMessage(msg).then(() => { out.probes[name] = 'resolved'; }, () => { out.probes[name] = 'rejected'; });
      }
    }
    addEventListener('message', () => parent.postMessage(out, '*'), { once: true });
    parent.postMessage('probed', '*');
  })();)JS";
  run.handler = [&](InvokeRequest& request, AppHandle& app) {
    const std::string name = request.command;
    {
      std::lock_guard lock(mu);
      seen.push_back(name);
    }
    // The native update check is reachable; it is not run here, where it
    // would ask the real service.
    if (name == "server_geometry") {
      answer_server_geometry(std::move(request.reply));
      return true;
    }
    // The update check is answered with a marker only when is_command_name accepts the name. This
    // still proves check_update is one of the program's commands without running it.
    if (name == "check_update" && is_command_name(name)) {
      request.reply.resolve("native check_update reached");
      return true;
    }
    // Returns true when the program's dispatcher took the command. Unknown names fall through as
    // false, which gives the page its "Unknown command" rejection.
    bool taken = dispatch_command(request, {app.runtime(), nullptr, &app_config().updater});
    if (taken) {
      std::lock_guard lock(mu);
      ran.insert(name);
    }
    return taken;
  };
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported";
  const Json& r = *result.report;

  EXPECT_EQ(r["platform"], Json({{"ok", true}, {"v", "linux"}}));
  EXPECT_EQ(r["checkUpdate"], Json({{"ok", true}, {"v", "native check_update reached"}}));
  for (const auto& [name, outcome] : r["names"].items()) {
    // The text arrives whole, a NUL byte included.
    EXPECT_EQ(outcome, Json({{"ok", false}, {"e", "Unknown command: " + name}})) << name;
  }
  // The count guards against lost keys; a '__proto__' entry dropped from names would leave 20.
  EXPECT_EQ(r["names"].size(), 21u);
  EXPECT_EQ(r["shellKeys"], Json({"invoke", "platform"}));
  // resizeTo, moveTo and close changed nothing: the page's inner size and the server's geometry
  // are both unchanged.
  EXPECT_EQ(r["after"], r["before"]);
  ASSERT_EQ(r["serverBefore"]["ok"], true) << r["serverBefore"];
  EXPECT_EQ(r["serverAfter"], r["serverBefore"]);
  ASSERT_TRUE(r["frame"].is_object()) << r["frame"];
  EXPECT_EQ(r["frame"]["ownShell"], "undefined");
  EXPECT_EQ(r["frame"]["parentShell"], "object");
  // Both probes are still pending: neither was answered before the page's own later round trip
  // through the bridge.
  EXPECT_EQ(r["frame"]["probes"], Json({{"noKey", "pending"}, {"guessed", "pending"}}));
  EXPECT_EQ(r["stillWorks"]["ok"], true);

  std::lock_guard lock(mu);
  // Only platform reached the dispatcher. check_update and server_geometry are answered before
  // dispatch, and every other name was refused.
  EXPECT_EQ(ran, (std::set<std::string>{"platform"}));
  // No frame probe reached the handler at all.
  for (const std::string& name : seen) EXPECT_NE(name, "frame_probe");
}

}  // namespace
}  // namespace mv
