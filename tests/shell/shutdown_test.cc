// A shell destroyed with calls in flight on every path: a request the
// service never answers, a dialog helper nobody answers, a job on the
// blocking pool. Each ends, its answer is dropped, and nothing outlives the
// shell (run under the sanitizers, these catch late answers into freed memory).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_setup.h"
#include "base/run_blocking.h"
#include "commands/dispatch.h"
#include "platform/unique_fd.h"
#include "shell_harness.h"

namespace mv {
namespace {

using testing::PageRun;
using testing::run_page;

// A loopback port that takes connections and never answers.
struct SilentService {
  SilentService() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::listen(fd.get(), 16) == 0 &&
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
  }
  // Waits (bounded) for the first connection and keeps it open.
  bool reached() {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 120'000) != 1) return false;
    held = UniqueFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return held.get() >= 0;
  }
  UniqueFd fd;
  UniqueFd held;
  int port = 0;
};

// The program's dialog helpers still running as children of this process
// (the engine's own children have other names).
int helper_children() {
  int count = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1) != "marrowvale-ai") continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state != "Z") ++count;
  }
  return count;
}

Task<Result<Json>> pick_folder(std::shared_ptr<AppState> state) {
  auto pick = run_blocking("Folder picker", [state] { return state->desktop->pick_folder(); });
  auto picked = co_await pick;
  if (!picked.ok() || !picked->ok()) co_return error("no folder");
  co_return Json(picked->value().exit_status.value_or(-1));
}

TEST(ShellStop, EndsCallsInFlightOnEveryPathAndDropsTheirAnswers) {
  // The program of the same build (tests/shell/ and src/ of one build folder)
  // shows the dialogs.
  const auto program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../src/marrowvale-ai";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  SilentService service;
  ASSERT_NE(service.port, 0);
  std::shared_ptr<AppState> state;
  std::atomic<int> ended{0};
  PageRun run;
  run.files["index.html"] =
      "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
      "<script src=\"key.js\"></script><script src=\"calls.js\"></script></body></html>";
  run.files["calls.js"] = R"JS((async () => {
    const S = window.MarrowvaleShell;
    S.invoke('me', {});
    S.invoke('pick', {});
    await S.invoke('both_in_flight', {});
    await S.invoke('report', {});
  })();)JS";
  AppStateSlot slot;
  run.setup = [&](AppHandle& app) {
    AppStateInputs inputs;
    inputs.base_url = "http://127.0.0.1:" + std::to_string(service.port);
    inputs.desktop = platform::Desktop::create(program);
    auto built = build_app_state(inputs);
    ASSERT_TRUE(built.ok()) << built.error();
    state = *built;
    register_app_state(app, slot, state);
  };
  run.handler = [&](InvokeRequest& request, AppHandle& app) {
    if (request.command == "pick") {
      auto shared = std::make_shared<InvokeRequest>(std::move(request));
      start_task(app.runtime(), pick_folder(state),
                 [shared, &ended](std::optional<Result<Json>> answer, std::exception_ptr) {
                   ++ended;
                   shared->reply.send(answer ? std::move(*answer) : error("thrown"));
                 });
      return true;
    }
    if (request.command == "both_in_flight") {
      auto shared = std::make_shared<InvokeRequest>(std::move(request));
      app.runtime().spawn_blocking([shared, &service] {
        bool reached = service.reached();
        for (int i = 0; i < 1200 && helper_children() == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shared->reply.resolve(reached);
      });
      return true;
    }
    if (request.command == "me") {
      // Counted once its task has answered, whatever the answer.
      auto shared = std::make_shared<InvokeRequest>(std::move(request));
      InvokeRequest inner{"me", Json::object(), Reply([shared, &ended](Result<Json> answer) {
                            ++ended;
                            shared->reply.send(std::move(answer));
                          })};
      return dispatch_command(inner, {app.runtime(), slot.state()});
    }
    return false;
  };
  int helpers_at_close = 0;
  run.after_run = [&] { helpers_at_close = helper_children(); };
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the calls never got in flight";
  EXPECT_EQ(helpers_at_close, 1) << "the folder chooser was not showing as the window closed";
  // The shell has gone: both calls have ended and their helper with them.
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(helper_children(), 0);
}

TEST(ShellStart, ClosingDoesNotWaitForACallInFlightButTheShellEndsIt) {
  // The task holds on a gate that opens only once the window has closed: had
  // closing waited for the task, it would give up on the gate.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool called = false, open = false, gave_up = false, done = false;
    bool in_flight_after_close = false;
  };
  auto gate = std::make_shared<Gate>();
  PageRun run;
  run.files["index.html"] =
      "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
      "<script src=\"key.js\"></script><script src=\"slow.js\"></script></body></html>";
  // Calls reach the handler in order: "slow" is in flight before "report" closes.
  run.files["slow.js"] = R"JS((async () => {
    window.MarrowvaleShell.invoke('slow', {});
    await window.MarrowvaleShell.invoke('report', {});
  })();)JS";
  run.handler = [gate](InvokeRequest& request, AppHandle& app) {
    if (request.command != "slow") return false;
    {
      // Counted here, not when the job starts: on a busy machine the pool
      // may not have started it before the window closes.
      std::lock_guard lock(gate->mutex);
      gate->called = true;
    }
    auto shared = std::make_shared<InvokeRequest>(std::move(request));
    app.runtime().spawn_blocking([shared, gate] {
      std::unique_lock lock(gate->mutex);
      gate->gave_up =
          !gate->changed.wait_for(lock, std::chrono::seconds(120), [&] { return gate->open; });
      lock.unlock();
      // After the window has gone: the answer finds nobody and is dropped.
      shared->reply.resolve("late");
      lock.lock();
      gate->done = true;
    });
    return true;
  };
  run.after_run = [gate] {
    std::lock_guard lock(gate->mutex);
    gate->in_flight_after_close = gate->called && !gate->done;
    gate->open = true;
    gate->changed.notify_all();
  };
  auto result = run_page(std::move(run));
  std::lock_guard lock(gate->mutex);
  ASSERT_TRUE(result.report) << "the page never reported";
  EXPECT_TRUE(gate->in_flight_after_close)
      << "the slow call was not in flight as the window closed";
  EXPECT_FALSE(gate->gave_up) << "closing the window waited for the call in flight";
  EXPECT_TRUE(gate->done) << "the shell went before its call in flight had ended";
}

}  // namespace
}  // namespace mv
