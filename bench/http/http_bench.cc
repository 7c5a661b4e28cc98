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

#include "base/task_runtime.h"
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
  (void)mv::api_request(state, "GET", "/__ok");
  curl_loop((*standin)->http_url() + "/__ok", 10);

  // Interleaved blocks, so load from elsewhere on the machine hits both alike.
  constexpr int kBlock = 100;
  std::vector<double> ratios;
  double ours_total = 0, plain_total = 0;
  int failures = 0;
  for (int block = 0; block < kSequential / kBlock * 3; ++block) {
    auto t = Clock::now();
    for (int i = 0; i < kBlock; ++i)
      if (!mv::api_request(state, "GET", "/__ok").ok()) ++failures;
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

  // What a parked task costs without any request, to tell the client's share.
  double task_kib = 0;
  {
    mv::TaskRuntime runtime;
    constexpr int n = 1000;
    std::atomic<int> done{0};
    long base = rss_kib();
    for (int i = 0; i < n; ++i)
      runtime.spawn([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ++done;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    task_kib = double(rss_kib() - base) / n;
    while (done < n) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("a parked task without a request: %.1f KiB\n", task_kib);
  }

  for (int n : {100, 1000}) {
    mv::TaskRuntime runtime;
    std::mutex mu;
    std::condition_variable cv;
    int done = 0, failed = 0;
    long base_rss = rss_kib();
    long peak_rss = base_rss;
    auto t = Clock::now();
    for (int i = 0; i < n; ++i) {
      runtime.spawn([&] {
        bool ok = mv::api_request(state, "GET", "/__delay/1000").ok();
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
        if (done == 0) peak_rss = std::max(peak_rss, rss_kib());
      }
    }
    double wall = ms_since(t);
    std::printf(
        "concurrent %d x 1 s: all answered in %.0f ms (%d failed); "
        "memory in flight %.1f KiB per request (RSS %ld -> %ld KiB)\n",
        n, wall, failed, double(peak_rss - base_rss) / n, base_rss, peak_rss);
  }

  // Ten thousand requests the service never answers: what holding them costs
  // in threads and memory. They are abandoned at exit, not waited for.
  {
    constexpr int n = 10'000;
    (*standin)->script({{"path", "/stalled"}, {"fault", {{"stall", true}}}});
    mv::TaskRuntime runtime;  // never destroyed: the process ends below with its tasks waiting
    std::atomic<int> ended{0};
    long base_rss = rss_kib();
    long base_threads = threads();
    auto t = Clock::now();
    for (int i = 0; i < n; ++i)
      runtime.spawn([&] {
        (void)mv::api_request(state, "GET", "/stalled");
        ++ended;
      });
    // Every task is parked in its request once the thread count stops rising.
    long last = -1;
    while (ms_since(t) < 60'000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      long now = threads();
      if (now == last) break;
      last = now;
    }
    std::printf(
        "stalled %d at once: %ld threads (%ld before), RSS %ld -> %ld KiB (%.1f KiB per "
        "request), %d ended early, after %.0f ms\n",
        n, threads(), base_threads, base_rss, rss_kib(), double(rss_kib() - base_rss) / n,
        ended.load(), ms_since(t));
    std::fflush(stdout);
    std::_Exit(0);
  }
}
