// The bridge under large arguments: parsed away from the window's thread, in
// arrival order, and bounded in total while the calls are unanswered.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "shell/bridge.h"
#include "shell_harness.h"

namespace mv {
namespace {

using testing::PageRun;
using testing::run_page;

TEST(ShellBridgeBound, ArgumentsInFlightAreBoundedAndHandledInArrivalOrder) {
  std::mutex mu;
  std::vector<std::shared_ptr<InvokeRequest>> held;
  std::vector<std::string> order;
  PageRun run;
  run.limit = std::chrono::seconds(100);
  run.files["index.html"] =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>"
      "<script src=\"key.js\"></script><script src=\"test.js\"></script></body></html>";
  // Three calls of 45 MiB: two fit in the bound, the third is refused at once.
  // Small calls in between are handed on only after the large ones before them.
  run.files["test.js"] = R"JS((async () => {
    const S = window.MarrowvaleShell;
    const big = 'x'.repeat(45 * 1024 * 1024);
    const settle = (p) => p.then(() => 'ok', (e) => (typeof e === 'string' ? e : 'not a text'));
    const calls = [];
    for (let i = 0; i < 3; i++) {
      calls.push(settle(S.invoke('hold', { i, big })));
      calls.push(settle(S.invoke('note', { i })));
    }
    await S.invoke('release', {});
    const results = await Promise.all(calls);
    const after = settle(S.invoke('hold', { i: 9, big }));
    await S.invoke('release', {});
    await S.invoke('report', { results, after: await after });
  })();)JS";
  run.handler = [&](InvokeRequest& request, AppHandle&) {
    std::lock_guard lock(mu);
    if (request.command == "hold" || request.command == "note") {
      order.push_back(request.command + std::to_string(request.args["i"].get<int>()));
      if (request.command == "note") {
        request.reply.resolve(nullptr);
        return true;
      }
      request.args = nullptr;  // the budget counts until the answer, not the value
      held.push_back(std::make_shared<InvokeRequest>(std::move(request)));
      return true;
    }
    if (request.command == "release") {
      for (auto& r : held) r->reply.resolve(nullptr);
      held.clear();
      request.reply.resolve(nullptr);
      return true;
    }
    return false;
  };
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported";
  const Json& r = *result.report;
  const std::string refused =
      "Invalid command request: the calls still running already carry 128 MiB of arguments; "
      "try again once they have answered";
  EXPECT_EQ(r["results"], Json({"ok", "ok", "ok", "ok", refused, "ok"}));
  EXPECT_EQ(r["after"], "ok") << "the bound is given back once the calls are answered";
  std::lock_guard lock(mu);
  EXPECT_EQ(order,
            (std::vector<std::string>{"hold0", "note0", "hold1", "note1", "note2", "hold9"}));
}

}  // namespace
}  // namespace mv
