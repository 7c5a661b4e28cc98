#include "http/curl_loop.h"

#include <algorithm>
#include <new>
#include <span>

namespace mv::http_detail {

namespace {

// Idle transfers kept for reuse (each holds its handle and buffers).
constexpr size_t kIdleHandles = 64;
// An answer up to this size is parsed in well under a millisecond, so its
// taker's next stretch may run on the loop's thread when nothing else waits.
constexpr size_t kStayBodyBytes = size_t{64} << 10;
constexpr int kLongestPollMs = 60'000;
constexpr char kShutDown[] = "the HTTP client was shut down";

// Runs done, which belongs to someone else: a throw there must not end the loop.
void deliver(HttpClient::DoneStaying& done, Result<HttpResponse> result,
             HttpClient::Stay stay = HttpClient::Stay::kHandOn) {
  try {
    if (done) done(std::move(result), stay);
  } catch (...) {
  }
}

}  // namespace

Loop::Loop(const HttpClientOptions& options, std::string roots, RootStore store, MultiHandle multi,
           std::unique_ptr<platform::EventPoller> poller)
    : setup_{options, std::move(roots), std::move(store)},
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

Loop::~Loop() {
  // Closing the cached connections must not reach a half-destroyed loop.
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, nullptr);
}

void Loop::submit(HttpRequest request, HttpClient::DoneStaying done) {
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

void Loop::stop() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  wake();
}

void Loop::run() {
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
      Result<std::span<const platform::EventPoller::Ready>> waited = poller_->wait(timeout);
      // A failed wait is a round with no socket ready: the timers still serve each one.
      if (waited.ok()) ready_sockets = *waited;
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

bool Loop::nothing_incoming() {
  MutexLock lock(mu_);
  return incoming_.empty();
}

bool Loop::start_here(HttpRequest& request, HttpClient::DoneStaying& done) {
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

std::optional<std::chrono::steady_clock::time_point> Loop::next_due() {
  if (deadlines_.empty()) return timer_;
  const auto first = deadlines_.begin()->first;
  return timer_ && *timer_ < first ? timer_ : first;
}

void Loop::end_overdue() {
  const auto now = std::chrono::steady_clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    Transfer& t = *deadlines_.begin()->second;
    describe_time_out(t, now);
    curl_multi_remove_handle(multi_.get(), t.easy.get());
    try {
      complete(t, outcome(t, CURLE_OPERATION_TIMEDOUT));
    } catch (const std::bad_alloc&) {
      complete(t, error(kOutOfMemory));
    }
  }
}

void Loop::serve_due_timer() {
  if (timer_ && std::chrono::steady_clock::now() >= *timer_) {
    timer_.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
  }
}

void Loop::hand_on(std::vector<Finished>& answers, bool alone) {
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Finished& f = answers[i];
    const bool small = !f.result.ok() || f.result->body.size() <= kStayBodyBytes;
    const bool stay = alone && small && i + 1 == answers.size();
    deliver(f.done, std::move(f.result),
            stay ? HttpClient::Stay::kMayStay : HttpClient::Stay::kHandOn);
  }
}

bool Loop::take_incoming() {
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

void Loop::act(curl_socket_t socket, int flags) {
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

int Loop::on_socket(CURL* easy, curl_socket_t socket, int what, void* user, void* socketp) {
  auto* loop = static_cast<Loop*>(user);
  loop->multi_mu_.assert_held();  // called back only from calls on the handle
  if (what == CURL_POLL_REMOVE) {
    loop->poller_->forget(socket);
    return 0;
  }
  if (loop->poller_
          ->watch(socket, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0,
                  socketp == nullptr)
          .ok()) {
    if (!socketp) curl_multi_assign(loop->multi_.get(), socket, loop);
    return 0;
  }
  Transfer* t = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
  if (t) loop->unwatched_.push_back(t);
  return 0;
}

int Loop::on_timer(CURLM*, long ms, void* user) {
  auto* loop = static_cast<Loop*>(user);
  loop->multi_mu_.assert_held();
  if (ms < 0)
    loop->timer_.reset();
  else
    loop->timer_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  return 0;
}

void Loop::begin(Pending& p) {
  try {
    add_transfer(p);
  } catch (const std::bad_alloc&) {
    finish(std::move(p.done), error(kOutOfMemory));
  }
}

void Loop::add_transfer(Pending& p) {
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

void Loop::complete(Transfer& t, Result<HttpResponse> result) {
  deadlines_.erase({t.deadline, &t});
  auto it = active_.find(&t);
  std::unique_ptr<Transfer> owned = std::move(it->second);
  active_.erase(it);
  HttpClient::DoneStaying done = std::move(t.done);
  release_transfer(std::move(owned));
  finish(std::move(done), std::move(result));
}

void Loop::finish(HttpClient::DoneStaying done, Result<HttpResponse> result) {
  if (finished_.size() == finished_.capacity()) {
    try {
      finished_.reserve(finished_.capacity() * 2 + 1);
    } catch (const std::bad_alloc&) {
      return deliver(done, std::move(result));
    }
  }
  finished_.push_back(Finished{std::move(done), std::move(result)});
}

void Loop::read_finished() {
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
      complete(*t, error(kOutOfMemory));
    }
  }
}

std::unique_ptr<Transfer> Loop::take_transfer() {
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

void Loop::release_transfer(std::unique_ptr<Transfer> t) {
  if (idle_.size() >= kIdleHandles) return;
  t->body.clear();
  t->response = HttpResponse{};
  t->wants_body = nullptr;
  t->redirects = 0;
  t->error_buffer[0] = '\0';
  t->head = {};
  idle_.push_back(std::move(t));
}

}  // namespace mv::http_detail
