// One local step end to end against the stand-in (the review of a 64 KiB file,
// the listing of a 200-entry folder) beside the same service round trips made
// with api_request alone: the step's own cost is the difference.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/api_request.h"
#include "app/app_state.h"
#include "base/json.h"
#include "base/task_sync.h"
#include "commands/workspace_step.h"
#include "support/standin.h"
#include "workspace/file_review.h"
#include "workspace/path_rules.h"
#include "workspace/workspace_list.h"

namespace {

namespace fs = std::filesystem;

// Assumed as the session for the shared service and also stored in the workspace selection, so
// both carry the same id.
constexpr char kDevSid[] = "devsid_0123456789abcdef";
// put_run scripts a run under this id; kRoute is its service path, which the request-only
// benchmarks call directly or with a suffix.
const std::string kRun = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kRoute = "/api/harness/runs/" + kRun;

// dir must be declared before state: members initialize in declaration order, and state's
// initializer reads dir.
struct Service {
  explicit Service(fs::path folder) : dir(std::move(folder)), state(dir / "app") {}
  std::unique_ptr<mv::testing::Standin> standin;
  fs::path dir;
  mv::AppState state;
  // Deletes the whole temporary folder, with the workspace files and the app folder; the
  // function-static owner runs this at program exit.
  ~Service() { fs::remove_all(dir); }
};

Service* service() {
  // Built once, on the first call, and shared by every benchmark. On failure it returns null,
  // every caller skips, and out's destructor removes the folder.
  static std::unique_ptr<Service> s = [] {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable; it returns
    // the created folder's path.
    std::string pattern = (fs::temp_directory_path() / "mv-step-bench-XXXXXX").string();
    auto out = std::make_unique<Service>(::mkdtemp(pattern.data()));
    auto started = mv::testing::Standin::start();
    auto client = mv::HttpClient::create(mv::HttpClientOptions{});
    if (!started.ok() || !client.ok()) return std::unique_ptr<Service>();
    out->standin = std::move(*started);
    fs::create_directories(out->dir / "ws" / "many");
    // kMaxFileBytes - 1 bytes plus the newline make big.txt exactly kMaxFileBytes bytes.
    std::ofstream(out->dir / "ws" / "big.txt") << std::string(mv::kMaxFileBytes - 1, 'x') << "\n";
    for (int i = 0; i < 200; ++i)
      std::ofstream(out->dir / "ws" / "many" / ("f" + std::to_string(i)));
    mv::AppState& st = out->state;
    st.base_url = out->standin->http_url();
    st.client = *client;
    st.desktop = mv::platform::Desktop::create();  // no step here asks the user
    st.session.assume(std::string(kDevSid));
    // Binds the canonical ws folder to the id "ws-1", the same workspace id that put_run writes
    // into every run.
    st.local_runs.select(
        mv::SelectedWorkspace{*mv::canonical_folder_path(out->dir / "ws"), "ws-1", kDevSid});
    return out;
  }();
  return s.get();
}

void put_run(Service& s, const mv::Json& action, const char* state) {
  mv::Json run = {
      {"id", kRun}, {"state", state}, {"workspace", {{"id", "ws-1"}}}, {"action", action}};
  (void)s.standin->fetch("POST", "/__harness/run", run.dump());
}

// The review action targets big.txt and is posted with state "waiting_local_review"; the list
// action reads the 200-entry "many" folder.
const mv::Json kReview = {
    {"id", "r"}, {"tool", "workspace_write"}, {"args", {{"path", "big.txt"}}}};
const mv::Json kList = {{"id", "l"}, {"tool", "workspace_list"}, {"args", {{"path", "many"}}}};

void BM_ReviewStep(benchmark::State& state) {
  Service* s = service();
  if (!s) return state.SkipWithError("no stand-in");
  for (auto _ : state) {
    // The reset and the fresh run stay out of the timing, so each timed step starts from a newly
    // posted run.
    state.PauseTiming();
    s->standin->reset();
    put_run(*s, kReview, "waiting_local_review");
    state.ResumeTiming();
    auto r = mv::sync_wait(mv::workspace_step(s->state, kRun));
    if (!r.ok()) return state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_ReviewStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReviewRequestsAlone(benchmark::State& state) {
  Service* s = service();
  if (!s) return state.SkipWithError("no stand-in");
  const fs::path root = s->state.local_runs.selection()->root;
  // The review body is built once, outside the loop, so the loop times only the three round trips.
  const mv::Json body = {{"actionId", "r"},
                         {"review", mv::to_json(*mv::inspect_workspace_file(root, "big.txt"))}};
  for (auto _ : state) {
    state.PauseTiming();
    s->standin->reset();
    put_run(*s, kReview, "waiting_local_review");
    state.ResumeTiming();
    (void)mv::sync_wait(mv::api_request(s->state, "GET", "/api/me"));
    (void)mv::sync_wait(mv::api_request(s->state, "GET", kRoute));
    auto r = mv::sync_wait(mv::api_request(s->state, "POST", kRoute + "/review-local", body));
    if (!r.ok()) return state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_ReviewRequestsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListStep(benchmark::State& state) {
  Service* s = service();
  if (!s) return state.SkipWithError("no stand-in");
  for (auto _ : state) {
    state.PauseTiming();
    s->standin->reset();
    put_run(*s, kList, "waiting_local");
    state.ResumeTiming();
    auto r = mv::sync_wait(mv::workspace_step(s->state, kRun));
    if (!r.ok()) return state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_ListStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListRequestsAlone(benchmark::State& state) {
  Service* s = service();
  if (!s) return state.SkipWithError("no stand-in");
  const fs::path root = s->state.local_runs.selection()->root;
  // The listing is computed once, so each iteration times only the four requests, claim-local
  // included.
  const mv::Json body = {{"actionId", "l"}, {"result", *mv::workspace_list(root, kList["args"])}};
  for (auto _ : state) {
    state.PauseTiming();
    s->standin->reset();
    put_run(*s, kList, "waiting_local");
    state.ResumeTiming();
    (void)mv::sync_wait(mv::api_request(s->state, "GET", "/api/me"));
    (void)mv::sync_wait(mv::api_request(s->state, "GET", kRoute));
    (void)mv::sync_wait(
        mv::api_request(s->state, "POST", kRoute + "/claim-local", mv::Json{{"actionId", "l"}}));
    auto r = mv::sync_wait(mv::api_request(s->state, "POST", kRoute + "/local-result", body));
    if (!r.ok()) return state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_ListRequestsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The listing by itself, the step's own main work.
void BM_ListToolAlone(benchmark::State& state) {
  Service* s = service();
  if (!s) return state.SkipWithError("no stand-in");
  const fs::path root = s->state.local_runs.selection()->root;
  // No service round trip here: this times the listing alone, and DoNotOptimize keeps its result
  // from being discarded.
  for (auto _ : state) benchmark::DoNotOptimize(mv::workspace_list(root, kList["args"]));
}
BENCHMARK(BM_ListToolAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
