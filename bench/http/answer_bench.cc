// One large service answer: the most heap it holds at once on its way
// through api_request to the text the page is handed ("[" + the value's JSON
// + "]"), beside a floor that only reads the same bytes into one string with
// libcurl. Heap bytes are counted at operator new, so neither the allocator's
// reuse of freed pages nor the text the stand-in is scripted with blurs them.
// Prints figures; asserts nothing.
#include <curl/curl.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/api_request.h"
#include "app/app_setup.h"
#include "base/json.h"
#include "base/task.h"
#include "base/task_runtime.h"
#include "platform/thread.h"
#include "support/standin.h"

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  long long now = live_bytes += static_cast<long long>(malloc_usable_size(p));
  long long seen = peak_bytes.load(std::memory_order_relaxed);
  while (now > seen && !peak_bytes.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  live_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

size_t keep(char* data, size_t s, size_t n, void* into) {
  static_cast<std::string*>(into)->append(data, s * n);
  return s * n;
}

// "[item,item,…]" with n items.
std::string list_of(std::string_view item, size_t n) {
  std::string text = "[";
  text.reserve(n * (item.size() + 1) + 1);
  for (size_t i = 0; i < n; ++i) (text += item) += ',';
  text.back() = ']';
  return text;
}

double mib(long long bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

int main() {
  auto standin = mv::testing::Standin::start();
  if (!standin.ok()) {
    std::fprintf(stderr, "stand-in: %s\n", standin.error().c_str());
    return 1;
  }
  auto built = mv::build_app_state({(*standin)->http_url(), std::nullopt, {}});
  if (!built.ok()) return 1;
  mv::AppState& state = **built;

  struct Answer {
    const char* name;
    std::string text;
  };
  std::vector<Answer> answers;
  // Just under the client's 64 MiB cap: 33.5 million values.
  answers.push_back({"64 MiB of [0,0,...]", list_of("0", (size_t{64} << 20) / 2 - 1)});
  // The dearest value per byte that the budget still lets through.
  std::string members = "{";
  for (int i = 0; i < (1 << 20) - 1; ++i) members += "\"k" + std::to_string(i) + "\":{},";
  members.back() = '}';
  answers.push_back({"1 Mi - 1 members {\"kN\":{}}", std::move(members)});
  answers.push_back(
      {"63 MiB text reply", mv::dump_json({{"text", std::string(size_t{63} << 20, 'm')}})});
  answers.push_back(
      {"32 MiB text reply", mv::dump_json({{"text", std::string(size_t{32} << 20, 'm')}})});
  answers.push_back(
      {"4 MiB text reply", mv::dump_json({{"text", std::string(size_t{4} << 20, 'm')}})});

  mv::TaskRuntime runtime{mv::platform::start_thread};
  CURL* plain = curl_easy_init();
  curl_easy_setopt(plain, CURLOPT_URL, ((*standin)->http_url() + "/answer").c_str());
  curl_easy_setopt(plain, CURLOPT_PROXY, "");
  curl_easy_setopt(plain, CURLOPT_WRITEFUNCTION, keep);
  for (const Answer& a : answers) {
    long long peaks[2] = {0, 0};
    std::string outcome;
    for (int side = 0; side < 2; ++side) {
      (*standin)->script(
          {{"path", "/answer"}, {"times", 1}, {"fault", {{"status", 200}, {"text", a.text}}}});
      const long long base = live_bytes.load();
      peak_bytes = base;
      if (side == 0) {
        std::promise<mv::Result<mv::Json>> answered;
        mv::start_task(runtime, mv::api_request(state, "GET", "/answer"),
                       [&](std::optional<mv::Result<mv::Json>> r, const std::exception_ptr&) {
                         answered.set_value(r ? std::move(*r) : mv::error("no answer"));
                       });
        mv::Result<mv::Json> r = answered.get_future().get();
        // As the page's reply is made of it.
        const std::string page = r.ok() ? "[" + mv::dump_json(*r) + "]" : r.error();
        outcome = r.ok() ? "a value" : "\"" + r.error() + "\"";
      } else {
        std::string body;
        curl_easy_setopt(plain, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(plain);
      }
      peaks[side] = peak_bytes.load() - base;
    }
    std::printf(
        "%s (%.1f MiB): api_request and page text %.0f MiB at most, libcurl into a "
        "string %.0f MiB, ratio %.1f; answered %s\n",
        a.name, mib(static_cast<long long>(a.text.size())), mib(peaks[0]), mib(peaks[1]),
        static_cast<double>(peaks[0]) / static_cast<double>(peaks[1]), outcome.c_str());
    std::fflush(stdout);
  }
  curl_easy_cleanup(plain);
  return 0;
}
