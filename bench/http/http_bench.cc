// Prints figures; asserts nothing about time.
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/task.h"
#include "base/task_runtime.h"
#include "base/task_sync.h"
#include "lib/api_request.h"
#include "lib/app_setup.h"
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

// Starts one api_request task on runtime; ended(ok) runs when it is answered.
template <class Ended>
void start_request(mv::TaskRuntime& runtime, mv::AppState& state, std::string path, Ended ended) {
  mv::start_task(
      runtime, mv::api_request(state, "GET", std::move(path)),
      [ended](std::optional<mv::Result<mv::Json>> r, std::exception_ptr) { ended(r && r->ok()); });
}

double curl_loop(const std::string& url, int n) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) curl_easy_perform(h);
  double ms = ms_since(t);
  curl_easy_cleanup(h);
  return ms;
}

}  // namespace

int main() {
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

  // Warm both paths so each measures a kept connection.
  (void)mv::sync_wait(mv::api_request(state, "GET", "/__ok"));
  curl_loop((*standin)->http_url() + "/__ok", 10);

  // Interleaved blocks, so load from elsewhere on the machine hits both alike.
  constexpr int kBlock = 100;
  std::vector<double> ratios;
  double ours_total = 0, plain_total = 0;
  int failures = 0;
  for (int block = 0; block < kSequential / kBlock * 3; ++block) {
    auto t = Clock::now();
    for (int i = 0; i < kBlock; ++i)
      if (!mv::sync_wait(mv::api_request(state, "GET", "/__ok")).ok()) ++failures;
    double ours = ms_since(t);
    double plain = curl_loop((*standin)->http_url() + "/__ok", kBlock);
    ours_total += ours;
    plain_total += plain;
    ratios.push_back(ours / plain);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "sequential %d x 3: api_request %.1f ms per 1000, curl keep-alive loop %.1f ms per "
      "1000, median ratio %.2f%s\n",
      kSequential, ours_total / 3, plain_total / 3, ratios[ratios.size() / 2],
      failures ? " (failures!)" : "");

  for (int n : {100, 1000}) {
    mv::TaskRuntime runtime;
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
    std::printf(
        "concurrent %d x 1 s: all answered in %.0f ms (%d failed); "
        "memory in flight %.1f KiB per request (RSS %ld -> %ld KiB), %ld threads\n",
        n, wall, failed, double(peak_rss - base_rss) / n, base_rss, peak_rss, peak_threads);
  }

  // Ten thousand requests the service never answers: what holding them costs
  // in threads and memory, and that they all end with the client's time limit.
  {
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
    mv::TaskRuntime runtime;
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
}
