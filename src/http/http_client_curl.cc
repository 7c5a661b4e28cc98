// HttpClient on one libcurl multi handle, so all requests share one pool of
// kept-alive connections. One thread of the client's own owns the handle and
// drives it through the socket interface on one poller: thousands of
// transfers in flight cost one descriptor each and no thread.
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "http/curl_transfer.h"
#include "http/http_client.h"
#include "http/trust_store.h"
#include "platform/event_poller.h"
#include "platform/owned_ref.h"

namespace mv {

namespace {

using http_detail::describe_time_out;
using http_detail::kTooManyConnections;
using http_detail::Next;
using http_detail::next_hop;
using http_detail::outcome;
using http_detail::parse_roots;
using http_detail::prepare;
using http_detail::read_proxy_env;
using http_detail::RootStore;
using http_detail::Transfer;

// Idle transfers kept for reuse (each holds its handle and buffers).
constexpr size_t kIdleHandles = 64;
// An answer up to this size is parsed in well under a millisecond, so its
// taker's next stretch may run on the loop's thread when nothing else waits.
constexpr size_t kStayBodyBytes = size_t{64} << 10;
constexpr int kLongestPollMs = 60'000;
constexpr char kShutDown[] = "the HTTP client was shut down";
using MultiHandle = platform::Owned<CURLM, curl_multi_cleanup>;

struct Pending {
  HttpRequest request;
  HttpClient::DoneStaying done;
};

// An answer on its way to its taker, handed on once the handle is let go of.
struct Finished {
  HttpClient::DoneStaying done;
  Result<HttpResponse> result;
};

// Runs done, which belongs to someone else: a throw there must not end the loop.
void deliver(HttpClient::DoneStaying& done, Result<HttpResponse> result,
             HttpClient::Stay stay = HttpClient::Stay::kHandOn) {
  try {
    if (done) done(std::move(result), stay);
  } catch (...) {
  }
}

// Everything the client's thread works on; shared with that thread, so a
// client let go of on its own thread still leaves the loop whole until it ends.
// The thread holds the handle's lock except while it polls or hands answers
// on; a caller who finds it polling starts its request itself, so the request
// goes out without waking the thread, which only waits for the answer. A
// task's stretch run on the thread holds back only the calls started during
// it, as a busy worker would.
class Loop {
 public:
  Loop(const HttpClientOptions& options, std::string roots, RootStore store, MultiHandle multi,
       std::unique_ptr<platform::EventPoller> poller)
      : setup_{options, read_proxy_env(), std::move(roots), std::move(store)},
        poller_(std::move(poller)),
        multi_(std::move(multi)) {
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
    idle_.reserve(kIdleHandles);  // so handing one back cannot throw
    // Room for the answers of a busy round, swapped between the two.
    finished_.reserve(kIdleHandles);
    handing_.reserve(kIdleHandles);
  }
  ~Loop() {
    // Closing the cached connections must not reach a half-destroyed loop.
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, nullptr);
  }

  // Any thread.
  void submit(HttpRequest request, HttpClient::DoneStaying done) {
    if (multi_mu_.try_lock()) {
      // Handing answers on, the thread comes back for the handle at once:
      // it then takes the request itself rather than wait for this caller.
      const bool started = poll_until_ && start_here(request, done);
      multi_mu_.unlock();
      if (started) return;
    }
    {
      MutexLock lock(mu_);
      if (!stopping_) {
        incoming_.push_back(Pending{std::move(request), std::move(done)});
        done = nullptr;
      }
    }
    if (done) return deliver(done, error(kShutDown));
    wake();
  }
  void stop() {
    {
      MutexLock lock(mu_);
      stopping_ = true;
    }
    wake();
  }

  // The client's thread, until stop().
  void run() {
    MutexLock multi(multi_mu_);
    bool polled = true;
    for (;;) {
      if (!take_incoming()) break;
      // Never longer than a minute, even with no timer: a request started
      // meanwhile by a caller then needs no wake-up for its time limit.
      const auto now = std::chrono::steady_clock::now();
      int timeout = kLongestPollMs;
      if (const auto due = next_due()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
        timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, kLongestPollMs));
      }
      // A timer already due (a transfer just added) is served before a poll
      // that could not wait; every other round still polls, so no socket waits
      // behind timers.
      polled = timeout != 0 || !polled;
      std::span<const platform::EventPoller::Ready> ready_sockets;
      if (polled) {
        poll_until_ = now + std::chrono::milliseconds(timeout);
        multi.unlock();
        ready_sockets = poller_->wait(timeout);
        multi.lock();
        poll_until_.reset();
      }
      for (const platform::EventPoller::Ready& ready : ready_sockets) {
        const int flags = (ready.in ? CURL_CSELECT_IN : 0) | (ready.out ? CURL_CSELECT_OUT : 0) |
                          (ready.error ? CURL_CSELECT_ERR : 0);
        act(ready.socket, flags);
      }
      serve_due_timer();
      read_finished();
      end_overdue();
      if (finished_.empty()) continue;
      // Swapped, so both keep their room for the next rounds.
      handing_.swap(finished_);
      const bool alone = active_.empty() && nothing_incoming();
      multi.unlock();
      hand_on(handing_, alone);
      handing_.clear();
      multi.lock();
    }
    std::vector<Transfer*> left;
    for (auto& [t, owned] : active_) left.push_back(t);
    for (Transfer* t : left) {
      curl_multi_remove_handle(multi_.get(), t->easy.get());
      complete(*t, error(kShutDown));
    }
    handing_.swap(finished_);
    multi.unlock();
    hand_on(handing_, false);
    handing_.clear();
  }

 private:
  void wake() { poller_->wake(); }

  bool nothing_incoming() {
    MutexLock lock(mu_);
    return incoming_.empty();
  }

  // A caller's request started on the caller's thread; false, with both
  // left as they were, once the client is stopping. Answers found meanwhile
  // are left to the loop's thread, so every done still runs there.
  bool start_here(HttpRequest& request, HttpClient::DoneStaying& done) MV_REQUIRES(multi_mu_) {
    {
      MutexLock lock(mu_);
      if (stopping_) return false;
    }
    Pending p{std::move(request), std::move(done)};
    begin(p);
    // The handle just added is due at once: this sends its request.
    serve_due_timer();
    read_finished();
    // The loop's thread recomputes its wait only when woken.
    const auto due = next_due();
    if (!finished_.empty() || (poll_until_ && due && *due < *poll_until_)) wake();
    return true;
  }

  // The sooner of libcurl's timer and the first transfer's limit.
  std::optional<std::chrono::steady_clock::time_point> next_due() MV_REQUIRES(multi_mu_) {
    if (deadlines_.empty()) return timer_;
    const auto first = deadlines_.begin()->first;
    return timer_ && *timer_ < first ? timer_ : first;
  }

  // Ends every transfer past its limit that libcurl has not ended itself.
  void end_overdue() MV_REQUIRES(multi_mu_) {
    const auto now = std::chrono::steady_clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      Transfer& t = *deadlines_.begin()->second;
      describe_time_out(t, now);
      curl_multi_remove_handle(multi_.get(), t.easy.get());
      try {
        complete(t, outcome(t, CURLE_OPERATION_TIMEDOUT));
      } catch (const std::bad_alloc&) {
        complete(t, error("out of memory"));
      }
    }
  }

  void serve_due_timer() MV_REQUIRES(multi_mu_) {
    if (timer_ && std::chrono::steady_clock::now() >= *timer_) {
      timer_.reset();
      act(CURL_SOCKET_TIMEOUT, 0);
    }
  }

  // The loop's thread, without the handle's lock: the last answer of a round
  // that leaves nothing else to watch may keep the thread for its taker.
  static void hand_on(std::vector<Finished>& answers, bool alone) {
    for (std::size_t i = 0; i < answers.size(); ++i) {
      Finished& f = answers[i];
      const bool small = !f.result.ok() || f.result->body.size() <= kStayBodyBytes;
      const bool stay = alone && small && i + 1 == answers.size();
      deliver(f.done, std::move(f.result),
              stay ? HttpClient::Stay::kMayStay : HttpClient::Stay::kHandOn);
    }
  }

  // False once the client is stopping; later calls are refused by submit.
  bool take_incoming() MV_REQUIRES(multi_mu_) {
    bool stopping;
    {
      MutexLock lock(mu_);
      taken_.swap(incoming_);
      stopping = stopping_;
    }
    // Cleared, not freed, so both queues keep their room for the next calls.
    struct Clear {
      std::vector<Pending>& v;
      ~Clear() { v.clear(); }
    } clear{taken_};
    for (Pending& p : taken_) {
      if (stopping) {
        finish(std::move(p.done), error(kShutDown));
        continue;
      }
      begin(p);
    }
    return !stopping;
  }

  void act(curl_socket_t socket, int flags) MV_REQUIRES(multi_mu_) {
    int running = 0;
    curl_multi_socket_action(multi_.get(), socket, flags, &running);
    // Transfers whose connection could not be watched would never end otherwise.
    std::vector<Transfer*> unwatched;
    unwatched.swap(unwatched_);
    for (Transfer* t : unwatched) {
      if (!active_.contains(t)) continue;
      curl_multi_remove_handle(multi_.get(), t->easy.get());
      complete(*t, error(kTooManyConnections));
    }
  }

  // libcurl keeps socketp for a socket until it is removed: set, the poller
  // watches the socket already.
  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* user, void* socketp) {
    auto* loop = static_cast<Loop*>(user);
    loop->multi_mu_.assert_held();  // called back only from calls on the handle
    if (what == CURL_POLL_REMOVE) {
      loop->poller_->forget(socket);
      return 0;
    }
    if (!loop->poller_->watch(socket, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0,
                              socketp == nullptr)) {
      if (!socketp) curl_multi_assign(loop->multi_.get(), socket, loop);
      return 0;
    }
    Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    if (t) loop->unwatched_.push_back(t);
    return 0;
  }

  static int on_timer(CURLM*, long ms, void* user) {
    auto* loop = static_cast<Loop*>(user);
    loop->multi_mu_.assert_held();
    if (ms < 0)
      loop->timer_.reset();
    else
      loop->timer_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }

  // Starts p's transfer, or queues its refusal; never throws.
  void begin(Pending& p) MV_REQUIRES(multi_mu_) {
    try {
      add_transfer(p);
    } catch (const std::bad_alloc&) {
      finish(std::move(p.done), error("out of memory"));
    }
  }

  void add_transfer(Pending& p) MV_REQUIRES(multi_mu_) {
    std::unique_ptr<Transfer> owned = take_transfer();
    if (!owned) return finish(std::move(p.done), error("could not create a transfer"));
    Transfer& t = *owned;
    Status prepared = prepare(t, p.request, setup_);
    if (!prepared.ok()) {
      release_transfer(std::move(owned));
      return finish(std::move(p.done), std::move(prepared).take_error());
    }
    const auto due = deadlines_.emplace(t.deadline, &t).first;
    try {
      active_.emplace(&t, std::move(owned));
    } catch (...) {
      deadlines_.erase(due);
      throw;
    }
    // Taken only now: until here a throw leaves done with its caller's entry.
    t.done = std::move(p.done);
    if (curl_multi_add_handle(multi_.get(), t.easy.get()) != CURLM_OK)
      complete(t, error("could not start the transfer"));
  }

  // Ends t (already out of the multi handle); its answer is handed on once
  // the handle's lock is let go of.
  void complete(Transfer& t, Result<HttpResponse> result) MV_REQUIRES(multi_mu_) {
    deadlines_.erase({t.deadline, &t});
    auto it = active_.find(&t);
    std::unique_ptr<Transfer> owned = std::move(it->second);
    active_.erase(it);
    HttpClient::DoneStaying done = std::move(t.done);
    release_transfer(std::move(owned));
    finish(std::move(done), std::move(result));
  }

  // Queued to be handed on once the lock is let go of; where no room can be
  // had (out of memory), handed on in place rather than lost.
  void finish(HttpClient::DoneStaying done, Result<HttpResponse> result) MV_REQUIRES(multi_mu_) {
    if (finished_.size() == finished_.capacity()) {
      try {
        finished_.reserve(finished_.capacity() * 2 + 1);
      } catch (const std::bad_alloc&) {
        return deliver(done, std::move(result));
      }
    }
    finished_.push_back(Finished{std::move(done), std::move(result)});
  }

  void read_finished() MV_REQUIRES(multi_mu_) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode rc = msg->data.result;
      Transfer* t = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      curl_multi_remove_handle(multi_.get(), easy);
      if (!t || !active_.contains(t)) continue;
      try {
        if (rc == CURLE_OK) {
          Result<Next> next = next_hop(*t);
          if (!next.ok()) {
            complete(*t, std::move(next).take_error());
            continue;
          }
          if (*next == Next::Follow) {
            if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK)
              complete(*t, error("could not start the transfer"));
            continue;
          }
        }
        complete(*t, outcome(*t, rc));
      } catch (const std::bad_alloc&) {
        complete(*t, error("out of memory"));
      }
    }
  }

  std::unique_ptr<Transfer> take_transfer() MV_REQUIRES(multi_mu_) {
    if (!idle_.empty()) {
      std::unique_ptr<Transfer> t = std::move(idle_.back());
      idle_.pop_back();
      return t;
    }
    auto t = std::make_unique<Transfer>();
    t->easy.reset(curl_easy_init());
    if (!t->easy) return nullptr;
    return t;
  }

  // Cleared at once, so an idle transfer holds nothing of a finished one
  // (what the handle was set to stays: the next request sets it again).
  void release_transfer(std::unique_ptr<Transfer> t) MV_REQUIRES(multi_mu_) {
    if (idle_.size() >= kIdleHandles) return;
    t->body.clear();
    t->response = HttpResponse{};
    t->wants_body = nullptr;
    t->redirects = 0;
    t->error_buffer[0] = '\0';
    t->head = {};
    idle_.push_back(std::move(t));
  }

  const http_detail::TransferSetup setup_;
  const std::unique_ptr<platform::EventPoller> poller_;
  // Declared after the poller and before the handles: idle handles go
  // first, then the multi handle closes its connections.
  const MultiHandle multi_;

  Mutex mu_;  // taken after multi_mu_ where both are held
  std::vector<Pending> incoming_ MV_GUARDED_BY(mu_);
  bool stopping_ MV_GUARDED_BY(mu_) = false;

  // The handle and what goes with it: the loop's thread, or a caller
  // starting its request while that thread polls.
  Mutex multi_mu_;
  std::map<Transfer*, std::unique_ptr<Transfer>> active_ MV_GUARDED_BY(multi_mu_);
  std::vector<Transfer*> unwatched_ MV_GUARDED_BY(multi_mu_);
  std::vector<Pending> taken_ MV_GUARDED_BY(multi_mu_);
  std::optional<std::chrono::steady_clock::time_point> timer_ MV_GUARDED_BY(multi_mu_);
  // Every active transfer's limit, kept here as well: libcurl drops a timer
  // less than a millisecond away while it still counts that millisecond as
  // left, so a transfer run just then would keep no timer at all.
  std::set<std::pair<std::chrono::steady_clock::time_point, Transfer*>> deadlines_
      MV_GUARDED_BY(multi_mu_);
  std::vector<std::unique_ptr<Transfer>> idle_ MV_GUARDED_BY(multi_mu_);
  std::vector<Finished> finished_ MV_GUARDED_BY(multi_mu_);
  // The end of the poll under way, while the loop's thread polls.
  std::optional<std::chrono::steady_clock::time_point> poll_until_ MV_GUARDED_BY(multi_mu_);
  std::vector<Finished> handing_;  // the loop's thread only
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}

  ~CurlClient() override {
    if (!thread_.joinable()) return;
    loop_->stop();
    // Let go of on its own thread (by the last answer's receiver), the loop
    // ends by itself: it holds its own share.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  void shut_down() override {
    loop_->stop();
    if (!thread_.joinable()) return;
    // A task staying on the client's thread may be the one that asks.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  Status start_thread() {
    try {
      thread_ = std::thread([loop = loop_] { loop->run(); });
    } catch (const std::system_error&) {
      return error("could not start the HTTP client's thread (too many threads)");
    }
    return ok_status();
  }

  void start(HttpRequest request, Done done) override {
    loop_->submit(std::move(request),
                  [done = std::move(done)](Result<HttpResponse> r, Stay) { done(std::move(r)); });
  }
  void start_staying(HttpRequest request, DoneStaying done) override {
    loop_->submit(std::move(request), std::move(done));
  }

 private:
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace

Result<HttpResponse> HttpClient::send(HttpRequest request) {
  std::promise<Result<HttpResponse>> answer;
  std::future<Result<HttpResponse>> arrived = answer.get_future();
  start(std::move(request),
        [&answer](Result<HttpResponse> result) { answer.set_value(std::move(result)); });
  return arrived.get();
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(const HttpClientOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return error(std::string("libcurl: ") + curl_easy_strerror(global));
  std::string roots(mozilla_roots_pem());
  if (!options.extra_roots_pem.empty()) {
    roots.push_back('\n');
    roots += options.extra_roots_pem;
  }
  int count = 0;
  RootStore store(parse_roots(roots, count));
  if (count == 0) return error("no trusted root certificate could be read");
  MultiHandle multi(curl_multi_init());
  if (!multi) return error("libcurl: could not create the connection pool");
  auto poller = platform::EventPoller::create();
  if (!poller.ok()) {
    if (platform::out_of_descriptors()) return error(kTooManyConnections);
    return std::move(poller).take_error();
  }
  auto loop = std::make_shared<Loop>(options, std::move(roots), std::move(store), std::move(multi),
                                     std::move(*poller));
  auto client = std::make_shared<CurlClient>(std::move(loop));
  MV_TRY(client->start_thread());
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace mv
