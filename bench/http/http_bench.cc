// Prints figures; asserts nothing about time.
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "app/api_request.h"
#include "app/app_setup.h"
#include "base/task.h"
#include "base/task_runtime.h"
#include "platform/thread.h"
#include "support/standin.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long threads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

size_t discard(char*, size_t s, size_t n, void*) { return s * n; }

// Starts one api_request task on runtime as the program starts a command
// with small arguments: on the caller's thread until its first wait, then on
// the pool (or the client's thread); ended(ok) runs when it is answered.
template <class Ended>
void start_request(mv::TaskRuntime& runtime, mv::AppState& state, const std::string& path,
                   Ended ended) {
  mv::start_task(runtime, mv::api_request(state, "GET", path),
                 [ended](std::optional<mv::Result<mv::Json>> r, const std::exception_ptr&) {
                   ended(r && r->ok());
                 });
}

// n calls one after the other, the caller waiting for each answer. The
// caller is woken once per answer, as the program's main loop is: a condition
// variable notified under its lock would wake it twice (the second time for
// the lock), which neither the program nor the floor pays. The answering
// side holds its own share of the promise, so it may still be inside
// set_value when the caller goes on.
double command_loop(mv::TaskRuntime& runtime, mv::AppState& state, int n, int& failures) {
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> arrived = answered->get_future();
    start_request(runtime, state, "/__ok", [answered](bool ok) { answered->set_value(ok); });
    if (!arrived.get()) ++failures;
  }
  return ms_since(t);
}

CURL* plain_handle(const std::string& url) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  return h;
}

// The floor: one handle, so every request goes out on the kept connection.
double curl_loop(CURL* h, int n) {
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) curl_easy_perform(h);
  return ms_since(t);
}

// The floor for requests side by side: one multi handle, all added at once.
double curl_multi_all(const std::string& url, int n) {
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles;
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) {
    handles.push_back(plain_handle(url));
    curl_multi_add_handle(multi, handles.back());
  }
  for (int running = n; running > 0;) {
    curl_multi_perform(multi, &running);
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  double ms = ms_since(t);
  for (CURL* h : handles) {
    curl_multi_remove_handle(multi, h);
    curl_easy_cleanup(h);
  }
  curl_multi_cleanup(multi);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // One part by name (sequential, concurrent, stalled), or all of them.
  const std::string_view only = argc > 1 ? argv[1] : "";
  auto runs = [&](std::string_view part) { return only.empty() || only == part; };
  rlimit fds;
  getrlimit(RLIMIT_NOFILE, &fds);
  fds.rlim_cur = fds.rlim_max;  // two sockets per slow request, both ends in this machine
  setrlimit(RLIMIT_NOFILE, &fds);

  auto standin = mv::testing::Standin::start();
  if (!standin.ok()) {
    std::fprintf(stderr, "stand-in: %s\n", standin.error().c_str());
    return 1;
  }
  auto built = mv::build_app_state({(*standin)->http_url(), std::nullopt, {}});
  if (!built.ok()) return 1;
  mv::AppState& state = **built;
  constexpr int kSequential = 1000;

  // Interleaved blocks, so load from elsewhere on the machine hits both
  // alike; the ratio is the median of the blocks' ratios.
  // One side alone, for profilers: wake-ups, allocations and CPU per call.
  if (only == "sequential-ours" || only == "sequential-floor") {
    const int n = argc > 2 ? std::atoi(argv[2]) : kSequential;
    mv::TaskRuntime runtime{mv::platform::start_thread};
    CURL* plain = plain_handle((*standin)->http_url() + "/__ok");
    int failures = 0;
    command_loop(runtime, state, 10, failures);
    curl_loop(plain, 10);
    const double ms =
        only == "sequential-ours" ? command_loop(runtime, state, n, failures) : curl_loop(plain, n);
    curl_easy_cleanup(plain);
    std::printf("%s %d: %.1f us per call%s\n", argv[1], n, ms * 1000 / n,
                failures ? " (failures!)" : "");
    return 0;
  }

  if (runs("sequential")) {
    mv::TaskRuntime runtime{mv::platform::start_thread};
    CURL* plain = plain_handle((*standin)->http_url() + "/__ok");
    int failures = 0;
    // Warm both paths so each measures a kept connection and started threads.
    command_loop(runtime, state, 10, failures);
    curl_loop(plain, 10);
    // Short blocks: a burst of load elsewhere then spans both sides of a pair.
    constexpr int kBlock = 20;
    constexpr int kRounds = 3;
    std::vector<double> ratios;
    double ours_total = 0, plain_total = 0;
    for (int block = 0; block < kSequential / kBlock * kRounds; ++block) {
      double ours = command_loop(runtime, state, kBlock, failures);
      double floor = curl_loop(plain, kBlock);
      ours_total += ours;
      plain_total += floor;
      ratios.push_back(ours / floor);
    }
    curl_easy_cleanup(plain);
    std::printf(
        "sequential %d x %d: api_request as a command %.1f ms per 1000, plain libcurl "
        "keep-alive loop %.1f ms per 1000, ratio %.2f (median of %zu blocks)%s\n",
        kSequential, kRounds, ours_total / kRounds * 1000 / kSequential,
        plain_total / kRounds * 1000 / kSequential, median(ratios), ratios.size(),
        failures ? " (failures!)" : "");
  }

  for (int n : {100, 1000}) {
    if (!runs("concurrent")) break;
    mv::TaskRuntime runtime{mv::platform::start_thread};
    std::mutex mu;
    std::condition_variable cv;
    int done = 0, failed = 0;
    long base_rss = rss_kib();
    long peak_rss = base_rss;
    auto t = Clock::now();
    long peak_threads = threads();
    for (int i = 0; i < n; ++i) {
      start_request(runtime, state, "/__delay/1000", [&](bool ok) {
        std::lock_guard lock(mu);
        ++done;
        if (!ok) ++failed;
        cv.notify_one();
      });
    }
    {
      std::unique_lock lock(mu);
      while (done < n) {
        cv.wait_for(lock, std::chrono::milliseconds(50));
        if (ms_since(t) > 60'000) break;
        if (done == 0) {
          peak_rss = std::max(peak_rss, rss_kib());
          peak_threads = std::max(peak_threads, threads());
        }
      }
    }
    double wall = ms_since(t);
    double floor = curl_multi_all((*standin)->http_url() + "/__delay/1000", n);
    std::printf(
        "concurrent %d x 1 s: all answered in %.0f ms (%d failed), one libcurl multi handle "
        "%.0f ms, ratio %.2f; memory in flight %.1f KiB per request (RSS %ld -> %ld KiB), "
        "%ld threads\n",
        n, wall, failed, floor, wall / floor, double(peak_rss - base_rss) / n, base_rss, peak_rss,
        peak_threads);
  }

  // Ten thousand requests the service never answers: what holding them costs
  // in threads and memory, and that they all end with the client's time limit.
  if (runs("stalled")) {
    constexpr int n = 10'000;
    constexpr auto kLimit = std::chrono::seconds(20);
    (*standin)->script({{"path", "/stalled"}, {"fault", {{"stall", true}}}});
    auto stalled_built = mv::build_app_state({(*standin)->http_url(), std::nullopt, {}});
    if (!stalled_built.ok()) return 1;
    mv::AppState& stalled = **stalled_built;
    mv::HttpClientOptions options;
    options.total_timeout = kLimit;
    auto client = mv::HttpClient::create(options);
    if (!client.ok()) return 1;
    stalled.client = *client;
    mv::TaskRuntime runtime{mv::platform::start_thread};
    std::mutex mu;
    std::condition_variable cv;
    int ended = 0, answered = 0;
    long base_rss = rss_kib();
    long base_threads = threads();
    auto t = Clock::now();
    for (int i = 0; i < n; ++i)
      start_request(runtime, stalled, "/stalled", [&](bool ok) {
        std::lock_guard lock(mu);
        ++ended;
        if (ok) ++answered;
        cv.notify_one();
      });
    // Every request is on its connection once memory stops rising.
    long last = -1;
    while (ms_since(t) < 10'000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      long now = rss_kib();
      if (now == last) break;
      last = now;
    }
    long held_rss = rss_kib();
    long held_threads = threads();
    int early;
    {
      std::lock_guard lock(mu);
      early = ended;
    }
    std::printf(
        "stalled %d at once: %ld threads (%ld before), RSS %ld -> %ld KiB (%.1f KiB per "
        "request), %d ended early, after %.0f ms\n",
        n, held_threads, base_threads, base_rss, held_rss, double(held_rss - base_rss) / n, early,
        ms_since(t));
    std::fflush(stdout);
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, kLimit * 3, [&] { return ended == n; });
    }
    std::printf("stalled %d: %d ended (%d answered) %.0f ms after the start, limit %lld s\n", n,
                ended, answered, ms_since(t), static_cast<long long>(kLimit.count()));
    return ended == n ? 0 : 1;
  }
  return 0;
}
