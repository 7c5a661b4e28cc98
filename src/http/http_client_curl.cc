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
#include "http/header_lines.h"
#include "http/http_client.h"
#include "http/proxy_env.h"
#include "http/redirects.h"
#include "http/trust_store.h"
#include "http/url_checks.h"
#include "platform/event_poller.h"
#include "platform/owned_ref.h"

namespace mv {

namespace {

using http_detail::check_absolute_url;
using http_detail::holds_control_byte;
using http_detail::parse_roots;
using http_detail::ProxySnapshot;
using http_detail::read_proxy_env;
using http_detail::RootStore;
using http_detail::starts_with_nocase;
using http_detail::use_roots;

// Service answers are small JSON documents; a body beyond this is treated as
// unreadable so a runaway or hostile answer cannot exhaust memory, even with
// several of them in flight.
constexpr size_t kMaxBodyBytes = size_t{64} << 20;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kTcpKeepAliveSeconds = 15;
// Idle transfers kept for reuse (each holds its handle and buffers).
constexpr size_t kIdleHandles = 64;
// An answer up to this size is parsed in well under a millisecond, so its
// taker's next stretch may run on the loop's thread when nothing else waits.
constexpr size_t kStayBodyBytes = size_t{64} << 10;
constexpr int kLongestPollMs = 60'000;
constexpr char kTooManyConnections[] =
    "too many connections are open at once (the limit on open files is reached)";
constexpr char kShutDown[] = "the HTTP client was shut down";
constexpr char kAcceptHeader[] = "Accept: */*";
constexpr char kNoExpectHeader[] = "Expect:";  // no 100-continue round trip

using EasyHandle = platform::Owned<CURL, curl_easy_cleanup>;
using MultiHandle = platform::Owned<CURLM, curl_multi_cleanup>;
using HeaderList = platform::Owned<curl_slist, curl_slist_free_all>;

// Kept with its easy handle once done, so a later request sets on the
// handle only what differs from the one before: the fixed options, the
// buffers and the callbacks' data stay where they are.
struct Transfer {
  HeaderList headers;
  // Redirects are followed here rather than by libcurl, which would keep the
  // body's headers when a POST turns into a GET and has no way to refuse a
  // step down from https to http before it connects.
  std::vector<std::string> header_lines;
  std::string body;  // sent from here without a copy
  bool is_post = false;
  long redirects = 0;
  std::chrono::milliseconds limit{0};
  std::chrono::steady_clock::time_point deadline;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  std::function<bool(long)> wants_body;
  http_detail::ResponseHead head;
  HttpClient::DoneStaying done;
  // What the handle holds already.
  bool configured = false;
  std::string user_agent;
  const std::optional<std::string>* proxy = nullptr;
  // Last, so it goes first: it points at the headers, the body and the
  // error buffer above until then.
  EasyHandle easy;
};

// libcurl calls these from C: nothing may be thrown through it, so a failed
// allocation ends the transfer instead.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  try {
    // Returning short ends the transfer with CURLE_WRITE_ERROR; the head counts.
    if (t->wants_body && !t->wants_body(t->head.status)) return 0;
    if (t->response.body.size() + len > kMaxBodyBytes) return 0;
    t->response.body.append(data, len);
  } catch (...) {
    return 0;
  }
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    http_detail::read_head_line(std::string_view(data, size * n), t->head, t->response.set_cookies);
  } catch (...) {
    return 0;
  }
  return size * n;
}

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
      : options_(options),
        proxies_(read_proxy_env()),
        roots_(std::move(roots)),
        store_(std::move(store)),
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

  // libcurl's own words for the time-out at the point t reached, so a call
  // reads alike whichever of the two ends it.
  static void describe_time_out(Transfer& t, std::chrono::steady_clock::time_point now) {
    CURL* e = t.easy.get();
    curl_off_t looked_up = 0, sent = 0, received = 0, size = -1;
    curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &looked_up);
    curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &sent);
    curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &received);
    curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    const auto limit = static_cast<long long>(t.limit.count());
    const auto took = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - (t.deadline - t.limit))
            .count());
    char* out = t.error_buffer;
    if (sent > 0 && size >= 0)
      std::snprintf(out, CURL_ERROR_SIZE,
                    "Operation timed out after %lld milliseconds with %lld out of %lld bytes "
                    "received",
                    took, static_cast<long long>(received), static_cast<long long>(size));
    else if (sent > 0)
      std::snprintf(out, CURL_ERROR_SIZE,
                    "Operation timed out after %lld milliseconds with %lld bytes received", took,
                    static_cast<long long>(received));
    else if (looked_up == 0)
      std::snprintf(out, CURL_ERROR_SIZE, "Resolving timed out after %lld milliseconds", limit);
    else
      std::snprintf(out, CURL_ERROR_SIZE, "Connection timed out after %lld milliseconds", limit);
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
    Status prepared = prepare(t, p.request);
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

  // What every request of this client sets alike, once per handle.
  void configure(Transfer& t) {
    CURL* e = t.easy.get();
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A transfer that ends during its name lookup leaves the lookup's thread
    // to finish alone instead of waiting for it on whichever thread drives
    // the handle (a caller's, the loop's, the one quitting): getaddrinfo
    // cannot be cancelled, and the thread ends and frees its share once the
    // lookup returns, within the resolver's own timeout and attempts.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kTcpKeepAliveSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kTcpKeepAliveSeconds);

    // The embedded roots only; the system folder and file are never consulted.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, use_roots);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, store_.get());
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxies_.no_proxy ? proxies_.no_proxy->c_str() : "");

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    t.configured = true;
  }

  Status prepare(Transfer& t, HttpRequest& request) {
    for (const std::string& h : request.headers)
      if (holds_control_byte(h)) return error("header value holds a control character");
    if (request.url.find('\0') != std::string::npos) return error("URL holds a NUL byte");
    MV_TRY(check_absolute_url(request.url));
    t.wants_body = std::move(request.wants_body);
    if (!t.configured) configure(t);
    CURL* e = t.easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    const std::chrono::milliseconds limit = request.total_timeout.value_or(options_.total_timeout);
    const std::string& agent = request.user_agent ? *request.user_agent : options_.user_agent;
    if (agent != t.user_agent) {
      curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
      t.user_agent = agent;
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    t.limit = limit;

    // Proxies from the snapshot taken at creation, so later changes of the
    // environment never reach this process's requests.
    const std::optional<std::string>& scheme_proxy =
        starts_with_nocase(request.url, "https:") ? proxies_.https : proxies_.http;
    const std::optional<std::string>& proxy = scheme_proxy ? scheme_proxy : proxies_.all;
    if (t.proxy != &proxy) {
      curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
      if (proxy && starts_with_nocase(*proxy, "https:")) {
        // A TLS proxy is rare; libcurl copies this blob per handle.
        curl_blob blob{const_cast<char*>(roots_.data()), roots_.size(), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
      } else {
        curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, nullptr);
      }
      t.proxy = &proxy;
    }

    t.deadline = std::chrono::steady_clock::now() + limit;
    if (!same_header_lines(t.header_lines, request.headers)) {
      t.header_lines = std::move(request.headers);
      t.header_lines.emplace_back(kAcceptHeader);
      t.header_lines.emplace_back(kNoExpectHeader);
      set_headers(t);
    }

    t.is_post = request.method == "POST";
    if (t.is_post) {
      t.body = request.body ? std::move(*request.body) : std::string();
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    return ok_status();
  }

  // Whether lines are what the request's headers would make them.
  static bool same_header_lines(const std::vector<std::string>& lines,
                                const std::vector<std::string>& request) {
    const size_t n = request.size();
    return lines.size() == n + 2 && std::equal(request.begin(), request.end(), lines.begin()) &&
           lines[n] == kAcceptHeader && lines[n + 1] == kNoExpectHeader;
  }

  static void set_headers(Transfer& t) {
    HeaderList list;
    for (const std::string& h : t.header_lines) {
      curl_slist* grown = curl_slist_append(list.get(), h.c_str());
      if (!grown) throw std::bad_alloc();
      (void)list.release();
      list.reset(grown);
    }
    curl_easy_setopt(t.easy.get(), CURLOPT_HTTPHEADER, list.get());
    t.headers = std::move(list);
  }

  enum class Next { Done, Follow };

  // After a complete answer: either it is the final one, or the transfer is
  // set up for the address its Location names (or failed with the reason).
  static Result<Next> next_hop(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (!http_detail::is_redirect_status(status)) return Next::Done;
    char* target = nullptr;
    curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &target);
    if (!target) return Next::Done;  // no usable Location: the 3xx is the answer
    char* current = nullptr;
    curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &current);
    MV_ASSIGN_OR_RETURN(const http_detail::Hop hop,
                        http_detail::check_hop(status, current, target, t.redirects, t.is_post));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        t.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return error("the time limit passed while following redirects");

    http_detail::drop_for_hop(t.header_lines, hop);
    ++t.redirects;
    std::string url(target);  // owned by the handle until the next setopt
    curl_easy_setopt(t.easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (hop.to_get) {
      curl_easy_setopt(t.easy.get(), CURLOPT_HTTPGET, 1L);
      t.is_post = false;
    }
    set_headers(t);
    t.response.body.clear();
    t.response.set_cookies.clear();
    t.head.done = false;
    t.head.status = 0;
    return Next::Follow;
  }

  static Result<HttpResponse> outcome(Transfer& t, CURLcode rc) {
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK) {
      t.response.status = status;
      return std::move(t.response);
    }
    // The head of the final answer arrived and only its body failed (reset,
    // time-out while reading, too large): the status still counts.
    bool followed_redirect = t.head.status >= 300 && t.head.status < 400 && t.head.has_location;
    if (rc != CURLE_TOO_MANY_REDIRECTS && t.head.done && !followed_redirect && status > 0) {
      t.response.status = status;
      t.response.body.clear();
      t.response.body_complete = false;
      return std::move(t.response);
    }
    // Out of descriptors, curl only says it could not connect (its own errno
    // is not kept for a failed socket()): a probe names the cause.
    if (rc == CURLE_COULDNT_CONNECT && platform::out_of_descriptors())
      return error(kTooManyConnections);
    std::string text = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(rc);
    return error(std::move(text));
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

  const HttpClientOptions options_;
  const ProxySnapshot proxies_;
  const std::string roots_;
  const RootStore store_;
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
