// The one HTTP client of the service commands, on libcurl: one thread of its
// own drives every transfer, so requests of different commands run side by
// side, share kept-alive connections and hold no thread while they wait.
#pragma once

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/task.h"
#include "config/version.h"
#include "http/proxy_env.h"

namespace mv {

struct HttpRequest {
  std::string method;  // "POST" or "GET"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent only with POST
  // Whether the body of an answer with this status is read; empty: always.
  // An unread body cannot hold the call (it ends once the head is in).
  std::function<bool(long status)> wants_body = nullptr;
  // Set, these replace the client's own for this request alone.
  std::optional<std::string> user_agent = std::nullopt;
  std::optional<std::chrono::milliseconds> total_timeout = std::nullopt;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool body_complete = true;             // false when the body could not be read whole
  std::vector<std::string> set_cookies;  // Set-Cookie values of the final response, in order
};

struct HttpClientOptions {
  std::string user_agent = std::string("MarrowvaleAI-Desktop/") + kVersion;
  std::chrono::milliseconds total_timeout{120'000};
  // Extra PEM roots trusted besides the built-in Mozilla set; tests only.
  std::string extra_roots_pem;
  // The client's proxies (proxy_settings_of); none: every request goes direct.
  ProxySettings proxies;
};

class HttpClient {
 public:
  using Done = std::function<void(Result<HttpResponse>)>;
  // Told to a taker whether the client's thread may stay with it: kMayStay
  // when that thread has no other transfer to watch as the answer arrives
  // and the answer is small, so the taker's next stretch of work may run
  // right there instead of waking another thread for it.
  enum class Stay { kHandOn, kMayStay };
  using DoneStaying = std::function<void(Result<HttpResponse>, Stay)>;

  static Result<std::shared_ptr<HttpClient>> create(const HttpClientOptions& options);
  // Ends every call still in flight with an error and stops the client's thread.
  virtual ~HttpClient() = default;
  // The same, now: every done has run (or runs on this thread) once it
  // returns, and later calls fail at once. On the client's own thread (a
  // task staying there) nothing is waited for: the thread ends once back.
  virtual void shut_down() = 0;

  // Starts the request; done runs once with the answer or the client's
  // description of the failure (without any prefix). It runs on the client's
  // thread, so it must only hand the answer on.
  virtual void start(HttpRequest request, Done done) = 0;
  // The same, for a taker that can use the client's thread (see Stay).
  virtual void start_staying(HttpRequest request, DoneStaying done) {
    start(std::move(request),
          [done = std::move(done)](Result<HttpResponse> r) { done(std::move(r), Stay::kHandOn); });
  }

  class Fetch;
  // co_await fetch(std::move(request)): the same answer, the awaiting task
  // continuing on its own executor, or for one stretch on the client's thread
  // where the client lets it stay and the executor lets others continue its
  // tasks. The request is a named one: g++ 12 destroys a braced temporary in
  // a co_await twice.
  Fetch fetch(HttpRequest request);

  // Blocks the caller until the answer is in: for tests, benchmarks and work
  // already on the blocking pool.
  Result<HttpResponse> send(HttpRequest request);
};

class [[nodiscard]] HttpClient::Fetch {
 public:
  Fetch(HttpClient& client, HttpRequest request) : client_(client), request_(std::move(request)) {}
  bool await_ready() noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    executor_ = executor_of(h);
    awaiting_ = h;
    // One pointer: small enough for done to hold without an allocation.
    client_.start_staying(std::move(request_), [this](Result<HttpResponse> answer, Stay stay) {
      result_.emplace(std::move(answer));
      // Staying saves waking a worker only to wake the next taker in turn.
      if (stay == Stay::kMayStay && executor_ && executor_->lets_others_continue())
        awaiting_.resume();
      else
        resume_on(executor_, awaiting_);
    });
  }
  Result<HttpResponse> await_resume() { return std::move(*result_); }

 private:
  HttpClient& client_;
  HttpRequest request_;
  Executor* executor_ = nullptr;
  std::coroutine_handle<> awaiting_;
  std::optional<Result<HttpResponse>> result_;
};

inline HttpClient::Fetch HttpClient::fetch(HttpRequest request) {
  return Fetch(*this, std::move(request));
}

}  // namespace mv
