// The web view makes no connection of its own: a loopback listener named by
// every kind of hint and load the page can make must see nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gobject_ref.h"
#include "platform/owned_ref.h"
#include "platform/unique_fd.h"
#include "shell_harness.h"
#include "support/silent_listener.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

using testing::PageRun;
using testing::run_page;
using testing::SilentListener;

// Lets every load through but scripts from elsewhere: what then keeps the
// page off the network is the engine's load filter alone.
constexpr char kOpenPolicy[] = "default-src * 'unsafe-inline'";

// One start showing the page of every hint and load; data_home and the rest
// of `run` as PageRun's.
void expect_no_connection(const std::string& data_home, PageRun run = {}) {
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
  run.data_home = data_home;
  run.files["index.html"] =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
      "<link rel=\"preconnect\" href=\"" +
      base +
      "/\">"
      "<link rel=\"dns-prefetch\" href=\"" +
      base +
      "/\">"
      "<link rel=\"prefetch\" href=\"" +
      base +
      "/prefetch\">"
      "<link rel=\"preload\" as=\"image\" href=\"" +
      base +
      "/preload.png\">"
      "</head><body><script src=\"key.js\"></script><script src=\"base.js\"></script>"
      "<script src=\"test.js\"></script></body></html>";
  run.files["base.js"] = "window.BASE = '" + base + "';";
  run.files["test.js"] = R"JS((async () => {
    const add = (rel, path, as) => {
      const l = document.createElement('link');
      l.rel = rel;
      l.href = BASE + path;
      if (as) l.as = as;
      document.head.append(l);
    };
    add('preconnect', '/');
    add('preconnect', '/', undefined);
    add('dns-prefetch', '/');
    add('prefetch', '/p2');
    add('preload', '/p3', 'fetch');
    const img = new Image();
    img.src = BASE + '/img.png';
    document.body.append(img);
    try { navigator.sendBeacon(BASE + '/beacon', 'x'); } catch (e) {}
    try { new WebSocket(BASE.replace('http', 'ws') + '/ws'); } catch (e) {}
    // Not awaited: a fetch that got through would wait on the listener forever.
    fetch(BASE + '/fetch').catch(() => {});
    const first = await window.MarrowvaleShell.invoke('barrier', {});
    await window.MarrowvaleShell.invoke('report', { first });
  })();)JS";
  // Once the page has made every hint and load, the engine's network process
  // itself connects to the listener (a download, which no page filter sees):
  // that connection has to be the first one there.
  platform::GObjectRef<WebKitDownload> download;
  run.handler = [&](InvokeRequest& request, AppHandle& app) {
    if (request.command != "barrier") return false;
    WebKitWebView* view = nullptr;
    platform::Owned<GList, g_list_free> windows(gtk_window_list_toplevels());
    for (GList* w = windows.get(); w && !view; w = w->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
      if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
    }
    if (!view) {
      request.reply.reject("no web view");
      return true;
    }
    // The shell cancels every download as it starts; this one must connect.
    WebKitWebContext* context = webkit_web_view_get_context(view);
    const guint started = g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT);
    const auto unblocked =
        static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    while (gulong id =
               g_signal_handler_find(context, unblocked, started, 0, nullptr, nullptr, nullptr))
      g_signal_handler_block(context, id);
    download = platform::GObjectRef<WebKitDownload>::adopt(
        webkit_web_context_download_uri(context, (base + "/barrier").c_str()));
    auto shared = std::make_shared<InvokeRequest>(std::move(request));
    app.runtime().spawn_blocking(
        [shared, &listener] { shared->reply.resolve(listener.first_request()); });
    return true;
  };
  // The download ends as the listener lets go of it; the shell goes after. Until
  // then the engine's network process, which the harness waits for, holds on.
  run.after_run = [&] {
    download.reset();
    listener.close_taken();
  };
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported";
  EXPECT_EQ((*result.report)["first"], Json("GET /barrier HTTP/1.1"))
      << "the web view connected to the loopback listener";
  EXPECT_FALSE(listener.reached(0)) << "the web view connected to the loopback listener";

  // The check itself sees a connection when there is one.
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(listener.port()));
  ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(listener.reached(10'000));
  ::close(probe);
}

TEST(ShellNetwork, TheWebViewOpensNoConnectionOfItsOwn) { expect_no_connection(""); }

TEST(ShellNetwork, TheLoadFilterAloneKeepsThePageOffTheNetwork) {
  PageRun run;
  run.csp = kOpenPolicy;
  expect_no_connection("", std::move(run));
}

// Without a data folder the filter is compiled in a private temporary
// folder, which is gone once the filter is in force.
TEST(ShellNetwork, WithoutADataFolderTheLoadFilterHoldsAll) {
  const testing::ScopedTmpdir temp("mv-lockdown-tmp-");
  PageRun run;
  run.csp = kOpenPolicy;
  run.no_data_folder = true;
  expect_no_connection("", std::move(run));
  // Only the filter's own folders count: the harness may make its home here.
  std::string left;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("marrowvale-ai-filter-")) left += " " + name;
  }
  EXPECT_EQ(left, "") << "the compiled filter's folder stayed";
}

// A filter that cannot be stored, or whose stored list can neither be read
// nor replaced, stops the start before the page loads, as other start-up
// failures do.
TEST(ShellNetworkDeathTest, AFilterThatCannotBeHadStopsTheStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-run child dies with its folders, the engine's and the harness's, in here.
  const testing::ScopedTmpdir temp("mv-lockdown-death-");
  const struct {
    const char* name;
    void (*spoil)(const std::filesystem::path& store);
  } cases[] = {
      {"the store is a file",
       [](const std::filesystem::path& store) {
         std::filesystem::create_directories(store.parent_path());
         std::ofstream(store) << "not a folder";
       }},
      {"the stored list is a folder",
       [](const std::filesystem::path& store) {
         std::filesystem::create_directories(store / "ContentRuleList-app-only-1" / "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ScopedTempFolder home("mv-lockdown-");
    c.spoil(home.path() / "com.marrowvaleai.app" / "cache" / "filters");
    PageRun run;
    run.data_home = home.path();
    run.files["index.html"] =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>"
        "<script src=\"key.js\"></script><script src=\"test.js\"></script></body></html>";
    run.files["test.js"] = "window.MarrowvaleShell.invoke('report', { loaded: true });";
    EXPECT_EXIT(run_page(std::move(run)), ::testing::ExitedWithCode(101),
                "error while running Marrowvale AI: the page's load filter could not be");
  }
}

// Later starts take the filter compiled at an earlier one; a stored filter the
// engine cannot read is compiled anew, and the page still loads only under it.
TEST(ShellNetwork, TheStoredFilterHoldsAndADamagedOneIsCompiledAnew) {
  const testing::ScopedTempFolder folder("mv-lockdown-");
  const std::filesystem::path& home = folder.path();
  expect_no_connection(home);
  const auto store = home / "com.marrowvaleai.app" / "cache" / "filters";
  ASSERT_TRUE(std::filesystem::is_directory(store));
  expect_no_connection(home);
  int damaged = 0;
  for (const auto& entry : std::filesystem::directory_iterator(store)) {
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << "not a rule list";
    ++damaged;
  }
  ASSERT_GT(damaged, 0);
  expect_no_connection(home);
}

}  // namespace
}  // namespace mv
