// HttpClient on one libcurl multi handle driven by one thread of the client:
// every send() hands its transfer to that thread and blocks only its caller,
// so slow answers never hold up others and kept-alive connections are shared.
#include <curl/curl.h>
#include <strings.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "lib/http_client.h"
#include "lib/trust_store.h"

namespace mv {

namespace {

// Service answers are small JSON documents; a body beyond this is treated as
// unreadable so a runaway or hostile answer cannot exhaust memory, even with
// several of them in flight.
constexpr size_t kMaxBodyBytes = size_t{64} << 20;
// Passed as CURLOPT_MAXREDIRS: an 11th redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS,
// which finish always turns into an error.
constexpr long kMaxRedirects = 10;
// A pooled connection that has been idle for more than 90 seconds is not reused, and a new one is
// opened instead.
constexpr long kIdleConnectionSeconds = 90;
constexpr long kTcpKeepAliveSeconds = 15;

// Read once when the client is built; nullopt means neither spelling of the variable is set, while
// an empty value counts as set.
struct ProxySnapshot {
  std::optional<std::string> all, http, https, no_proxy;
};

// Lower case wins over upper case, as curl itself reads them; HTTP_PROXY in
// upper case is honoured too (curl skips it only to guard CGI programs).
std::optional<std::string> env_pair(const char* lower, const char* upper) {
  if (const char* v = std::getenv(lower)) return std::string(v);
  if (const char* v = std::getenv(upper)) return std::string(v);
  return std::nullopt;
}

ProxySnapshot read_proxy_env() {
  return {env_pair("all_proxy", "ALL_PROXY"), env_pair("http_proxy", "HTTP_PROXY"),
          env_pair("https_proxy", "HTTPS_PROXY"), env_pair("no_proxy", "NO_PROXY")};
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The explicit length 3 keeps the NUL in the set; a view built from the literal alone would end at
// it.
bool holds_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// One request in flight. send creates it, the worker thread owns it from the moment it is queued,
// the two callbacks fill it, and finish or run resolves done exactly once.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  bool overflow = false;
  // State of the response head being received (the last one after redirects).
  long head_status = 0;
  bool head_done = false;
  bool head_has_location = false;
  std::promise<Result<HttpResponse>> done;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

// Appends each chunk unless the total would pass kMaxBodyBytes. With 64 MiB minus 10 bytes already
// held, a 16-byte chunk is refused, overflow is set, and the 0 return makes curl end the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->response.body.size() + len > kMaxBodyBytes) {
    t->overflow = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t->response.body.append(data, len);
  return len;
}

// Called for each header line of every head curl receives, redirect and 1xx heads included. A
// status line resets the per-head state, so only the last head's cookies and Location flag
// survive. The code is read from the three bytes after the first space: "HTTP/1.1 302 Found" gives
// 302.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (starts_with_nocase(line, "HTTP/")) {
    t->head_done = false;
    t->head_has_location = false;
    t->response.set_cookies.clear();
    auto sp = line.find(' ');
    t->head_status =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    t->head_done = t->head_status >= 200;  // 1xx heads are followed by the real one
  } else if (starts_with_nocase(line, "set-cookie:")) {
    std::string_view v = line.substr(11);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
    t->response.set_cookies.emplace_back(v);
  } else if (starts_with_nocase(line, "location:")) {
    t->head_has_location = true;
  }
  return size * n;
}

// Owns the multi handle and the worker thread. send queues a Transfer in incoming_ under mu_ and
// wakes the worker, which alone drives the multi handle and every queued Transfer.
class CurlClient final : public HttpClient {
 public:
  CurlClient(const HttpClientOptions& options, CURLM* multi)
      : options_(options), proxies_(read_proxy_env()), multi_(multi) {
    // Assembled before the worker starts and only ever set here, since every transfer points at
    // this text without a copy.
    roots_.assign(mozilla_roots_pem());
    if (!options.extra_roots_pem.empty()) {
      roots_.push_back('\n');
      roots_ += options.extra_roots_pem;
    }
    worker_ = std::thread([this] { run(); });
  }

  // The flag is set under the lock so send cannot queue after it, and the wakeup cuts the worker's
  // poll short. The multi handle is cleaned up only after join, once no thread uses it.
  ~CurlClient() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    worker_.join();
    curl_multi_cleanup(multi_);
  }

  // The future is taken before the Transfer moves into the queue, because the worker may finish it
  // at any moment after. A refusal during shutdown destroys the Transfer here, along with its easy
  // handle.
  Result<HttpResponse> send(HttpRequest request) override {
    auto t = std::make_unique<Transfer>();
    MV_TRY(prepare(*t, request));
    auto answer = t->done.get_future();
    {
      std::lock_guard lock(mu_);
      if (stopping_) return error("the HTTP client is shutting down");
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
    return answer.get();
  }

 private:
  Status prepare(Transfer& t, const HttpRequest& request) {
    // A CR or LF would end the header line early, and a NUL would cut the C string curl sees, so
    // such headers fail before any handle is made.
    for (const std::string& h : request.headers)
      if (holds_line_break_or_nul(h)) return error("header value holds a line break or NUL byte");
    if (request.url.find('\0') != std::string::npos) return error("URL holds a NUL byte");
    t.easy = curl_easy_init();
    if (!t.easy) return error("could not create a transfer");
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Only http and https are allowed, for the first request and for every redirect it follows.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kTcpKeepAliveSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kTcpKeepAliveSeconds);

    // The embedded roots only; the system folder and file are never consulted.
    curl_blob blob{roots_.data(), roots_.size(), CURL_BLOB_NOCOPY};
    // Clearing the paths keeps curl from falling back to the system bundle, for servers and
    // proxies alike.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);

    // Proxies from the snapshot taken at creation, so later changes of the
    // environment never reach this process's requests.
    const std::optional<std::string>& scheme_proxy =
        starts_with_nocase(request.url, "https:") ? proxies_.https : proxies_.http;
    const std::optional<std::string>& proxy = scheme_proxy ? scheme_proxy : proxies_.all;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxies_.no_proxy ? proxies_.no_proxy->c_str() : "");

    for (const std::string& h : request.headers)
      t.headers = curl_slist_append(t.headers, h.c_str());
    t.headers = curl_slist_append(t.headers, "Accept: */*");
    t.headers = curl_slist_append(t.headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

    if (request.method == "POST") {
      const std::string body = request.body.value_or("");
      // The size is set before COPYPOSTFIELDS so curl copies exactly that many bytes, NUL bytes
      // included, and the local string may go once prepare returns.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.data());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    return ok_status();
  }

  static void finish(Transfer& t, CURLcode rc) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK) {
      t.response.status = status;
      t.done.set_value(std::move(t.response));
      return;
    }
    // The head of the final answer arrived and only its body failed (reset,
    // time-out while reading, too large): the status still counts.
    bool followed_redirect = t.head_status >= 300 && t.head_status < 400 && t.head_has_location;
    // Example: a 200 head followed by a reset mid-body gives status 200, an empty body and
    // body_complete false. A time-out before any head, or a failure while following a 302 with
    // Location, gives an error.
    if (rc != CURLE_TOO_MANY_REDIRECTS && t.head_done && !followed_redirect && status > 0) {
      t.response.status = status;
      t.response.body.clear();
      t.response.body_complete = false;
      t.done.set_value(std::move(t.response));
      return;
    }
    std::string text = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(rc);
    t.done.set_value(error(std::move(text)));
  }

  // Each round takes the queued transfers under the lock and adds them to the multi handle. It
  // then lets curl make progress, resolves every finished transfer, and waits for socket activity,
  // a wakeup, or at most one second.
  void run() {
    std::deque<std::unique_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      bool stop;
      {
        std::lock_guard lock(mu_);
        fresh.swap(incoming_);
        stop = stopping_;
      }
      if (stop) {
        // Queued and running transfers are all answered, so no sender stays blocked in send.
        for (auto& t : fresh) t->done.set_value(error("the HTTP client is shutting down"));
        for (auto& t : active) {
          curl_multi_remove_handle(multi_, t->easy);
          t->done.set_value(error("the HTTP client is shutting down"));
        }
        return;
      }
      for (auto& t : fresh) {
        if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
          t->done.set_value(error("could not start the transfer"));
          continue;
        }
        active.push_back(std::move(t));
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode rc = msg->data.result;
        // Removed from the multi handle before erase destroys the Transfer and its easy handle.
        curl_multi_remove_handle(multi_, easy);
        for (auto it = active.begin(); it != active.end(); ++it) {
          if ((*it)->easy != easy) continue;
          finish(**it, rc);
          active.erase(it);
          break;
        }
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  const HttpClientOptions options_;
  const ProxySnapshot proxies_;
  std::string roots_;
  CURLM* const multi_;
  std::mutex mu_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(const HttpClientOptions& options) {
  // A function-local static runs curl_global_init once per process and keeps any failure, so every
  // later create fails the same way.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return error(std::string("libcurl: ") + curl_easy_strerror(global));
  CURLM* multi = curl_multi_init();
  if (!multi) return error("libcurl: could not create the connection pool");
  return std::shared_ptr<HttpClient>(std::make_shared<CurlClient>(options, multi));
}

}  // namespace mv
