#include "http/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/task_runtime.h"
#include "base/task_sync.h"
#include "platform/thread.h"
#include "support/private_mounts.h"
#include "support/silent_listener.h"
#include "support/standin_suite.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

using testing::header_values;
using testing::SilentListener;
using testing::Standin;

class HttpClientTest : public testing::StandinSuite {
 protected:
  static std::shared_ptr<HttpClient> client(HttpClientOptions options = {}) {
    auto c = HttpClient::create(options);
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : nullptr;
  }
  static Result<HttpResponse> get(HttpClient& c, const std::string& path) {
    return c.send({"GET", standin_->http_url() + path, {}, std::nullopt});
  }
};

TEST_F(HttpClientTest, SendsFixedHeadersAndNoCookieOfItsOwn) {
  auto c = client();
  standin_->script(
      {{"path", "/c"},
       {"fault", {{"status", 200}, {"json", {}}, {"headers", {{"set-cookie", "sid=x"}}}}}});
  auto first = get(*c, "/c");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->set_cookies, std::vector<std::string>{"sid=x"});
  ASSERT_TRUE(get(*c, "/c").ok());

  Json log = standin_->requests_to("/c");
  ASSERT_EQ(log.size(), 2u);
  for (const Json& r : log) {
    EXPECT_EQ(header_values(r, "user-agent"),
              std::vector<std::string>{"MarrowvaleAI-Desktop/2.3.1"});
    EXPECT_EQ(header_values(r, "accept"), std::vector<std::string>{"*/*"});
    EXPECT_TRUE(header_values(r, "cookie").empty()) << "the client must not keep cookies";
    EXPECT_TRUE(header_values(r, "expect").empty());
  }
}

TEST_F(HttpClientTest, PostCarriesBodyAndGetNever) {
  auto c = client();
  ASSERT_TRUE(c->send({"POST",
                       standin_->http_url() + "/__ok",
                       {"Content-Type: application/json"},
                       std::string(2 << 20, 'x')})
                  .ok());
  ASSERT_TRUE(c->send({"GET", standin_->http_url() + "/__ok", {}, std::string("dropped")}).ok());
  Json log = standin_->requests_to("/__ok");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["body"].get<std::string>().size(), size_t{2} << 20);
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(log[1]["body"], "");
  EXPECT_TRUE(header_values(log[1], "content-length").empty());
}

// One request after the other reuses the transfer: nothing one request set
// for itself may reach the next.
TEST_F(HttpClientTest, ARequestKeepsNothingOfTheOneBefore) {
  auto c = client();
  HttpRequest own{"POST", standin_->http_url() + "/__ok", {"Cookie: sid=a", "X-Own: 1"}, "body"};
  own.user_agent = "Other/1";
  own.total_timeout = std::chrono::milliseconds(300);
  ASSERT_TRUE(c->send(own).ok());
  auto plain = c->send({"GET", standin_->http_url() + "/__delay/600", {}, std::nullopt});
  ASSERT_TRUE(plain.ok()) << "the time limit of the request before held: " << plain.error();
  EXPECT_EQ(plain->status, 200);
  ASSERT_TRUE(
      c->send({"GET", standin_->http_url() + "/__ok", {"Cookie: sid=b"}, std::nullopt}).ok());

  Json log = standin_->requests_to("/__ok");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(header_values(log[0], "user-agent"), std::vector<std::string>{"Other/1"});
  Json delayed = standin_->requests_to("/__delay/600");
  ASSERT_EQ(delayed.size(), 1u);
  EXPECT_EQ(header_values(delayed[0], "user-agent"),
            std::vector<std::string>{"MarrowvaleAI-Desktop/2.3.1"});
  EXPECT_TRUE(header_values(delayed[0], "cookie").empty());
  EXPECT_TRUE(header_values(delayed[0], "x-own").empty());
  EXPECT_EQ(delayed[0]["body"], "");
  EXPECT_EQ(header_values(log[1], "cookie"), std::vector<std::string>{"sid=b"});
  EXPECT_EQ(header_values(log[1], "accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(header_values(log[1], "user-agent"),
            std::vector<std::string>{"MarrowvaleAI-Desktop/2.3.1"});
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  auto c = client();
  auto ten = get(*c, "/__redirect/10?to=/__ok");
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, R"({"ok":true})");

  auto eleven = get(*c, "/__redirect/11?to=/__ok");
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().find("redirect"), std::string::npos) << eleven.error();
}

// What a redirected POST carries on: 307/308 keep method and body, the rest
// turn into a GET that carries no body and none of the body's headers.
TEST_F(HttpClientTest, RedirectedPostKeepsOrDropsItsBodyAsTheStatusSays) {
  struct Case {
    int status;
    const char* method;
    bool body;
  };
  const Case cases[] = {{301, "GET", false},
                        {302, "GET", false},
                        {303, "GET", false},
                        {307, "POST", true},
                        {308, "POST", true}};
  auto c = client();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    standin_->reset();
    standin_->script({{"path", "/r"},
                      {"times", 1},
                      {"fault", {{"status", k.status}, {"headers", {{"location", "/__echo"}}}}}});
    auto r = c->send({"POST",
                      standin_->http_url() + "/r",
                      {"Content-Type: application/json", "Cookie: sid=s"},
                      std::string(R"({"a":1})")});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    Json log = standin_->requests_to("/__echo");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], k.method);
    EXPECT_EQ(log[0]["body"], k.body ? R"({"a":1})" : "");
    EXPECT_EQ(header_values(log[0], "content-type").size(), k.body ? 1u : 0u);
    EXPECT_EQ(header_values(log[0], "content-length").size(), k.body ? 1u : 0u);
    EXPECT_EQ(header_values(log[0], "cookie"), std::vector<std::string>{"sid=s"});
  }
}

TEST_F(HttpClientTest, RedirectsNeverStepDownFromHttpsNorCarryTheCookieElsewhere) {
  HttpClientOptions options;
  options.extra_roots_pem = standin_->cert_pem();
  auto c = client(options);
  // From https to the plain side of the same host: refused before it is sent.
  standin_->script(
      {{"path", "/down"},
       {"fault",
        {{"status", 307}, {"headers", {{"location", standin_->http_url() + "/__echo?down"}}}}}});
  auto down = c->send({"POST",
                       standin_->https_url() + "/down",
                       {"Content-Type: application/json", "Cookie: sid=s"},
                       std::string("{}")});
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().find("https to http"), std::string::npos) << down.error();
  EXPECT_TRUE(standin_->requests_to("/__echo").empty()) << "nothing may reach the http side";

  // Up from http to https is another origin: followed, without the cookie.
  standin_->script(
      {{"path", "/up"},
       {"fault",
        {{"status", 302}, {"headers", {{"location", standin_->https_url() + "/__echo?up"}}}}}});
  auto up = c->send({"GET", standin_->http_url() + "/up", {"Cookie: sid=s"}, std::nullopt});
  ASSERT_TRUE(up.ok()) << up.error();
  Json log = standin_->requests_to("/__echo");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["scheme"], "https");
  EXPECT_TRUE(header_values(log[0], "cookie").empty());
}

// The body-side failures keep the status; failures before the head do not.
TEST_F(HttpClientTest, BodyFailuresKeepTheStatus) {
  struct Case {
    const char* name;
    Json fault;
  };
  const Case cases[] = {
      {"reset mid-body", {{"reset_mid_body", true}, {"status", 503}}},
      {"body above the bound", {{"huge_bytes", 200'000'000}, {"status", 503}}},
      {"chunked body above the bound",
       {{"huge_bytes", 200'000'000}, {"chunked", true}, {"status", 503}}},
  };
  auto c = client();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    standin_->script({{"path", "/f"}, {"times", 1}, {"fault", k.fault}});
    auto r = get(*c, "/f");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 503);
    EXPECT_FALSE(r->body_complete);
    EXPECT_TRUE(r->body.empty());
  }
}

TEST_F(HttpClientTest, StalledAnswerEndsAtTheTotalLimit) {
  HttpClientOptions options;
  options.total_timeout = std::chrono::milliseconds(300);
  auto c = client(options);
  standin_->script({{"path", "/stall"}, {"fault", {{"stall", true}}}});
  auto before_head = get(*c, "/stall");
  ASSERT_FALSE(before_head.ok());
  EXPECT_NE(before_head.error().find("imed out"), std::string::npos) << before_head.error();

  // The limit firing while the body is read keeps the status. Connecting and
  // the head come first: under the sanitizers on a busy machine they may take
  // seconds, so this limit is wide.
  options.total_timeout = std::chrono::seconds(5);
  auto wide = client(options);
  standin_->script({{"path", "/stall-body"}, {"fault", {{"stall_body", true}, {"status", 502}}}});
  auto in_body = get(*wide, "/stall-body");
  ASSERT_TRUE(in_body.ok()) << in_body.error();
  EXPECT_EQ(in_body->status, 502);
  EXPECT_FALSE(in_body->body_complete);
}

TEST_F(HttpClientTest, TransportFailuresAreDescribed) {
  auto c = client();
  struct Case {
    std::string url;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/", {}},  // nothing listens on port 1
      {"", {}},
      {"/api/me", {}},
      {"ftp://127.0.0.1/x", {}},
      {standin_->http_url() + "/__ok", {"Cookie: sid=a\r\nX-Evil: 1"}},
      {standin_->http_url() + "/__ok", {std::string("Cookie: sid=a\0b", 15)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    auto r = c->send({"GET", k.url, k.headers, std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_TRUE(standin_->requests_to("/__ok").empty()) << "a bad header must send nothing";
}

// With every descriptor in use a request fails at once and says why. Taken
// here rather than in a forked child: a client's thread does not cross fork().
TEST_F(HttpClientTest, OutOfDescriptorsFailsWithTheCause) {
// g++ names the sanitizers with macros, clang only through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MV_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(MV_TEST_SANITIZED)
  // The sanitizers' own checks open descriptors (a pipe to probe memory) and
  // report false faults once none is left; the normal build runs this.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  auto c = client();
  const std::string url = standin_->http_url() + "/__ok";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = ::fcntl(2, F_DUPFD_CLOEXEC, 0)) >= 0;) held.push_back(fd);
  auto r = c->send({"GET", url, {}, std::nullopt});
  for (int fd : held) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("limit on open files"), std::string::npos) << r.error();
}

TEST_F(HttpClientTest, TrustsOnlyTheBuiltInRootsUnlessGivenMore) {
  const std::string url = standin_->https_url() + "/__ok";
  auto refused = client()->send({"GET", url, {}, std::nullopt});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();

  HttpClientOptions options;
  options.extra_roots_pem = standin_->cert_pem();
  auto trusted = client(options)->send({"GET", url, {}, std::nullopt});
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(trusted->status, 200);
}

TEST_F(HttpClientTest, SlowAnswerDelaysNoOtherRequest) {
  auto c = client();
  // The slow answer is held by the stand-in until the quick one is in.
  standin_->script({{"path", "/__delay/0"}, {"times", 1}, {"fault", {{"hold", "slow"}}}});
  auto slow = std::async(std::launch::async, [&] { return get(*c, "/__delay/0"); });
  // Waits until the slow request is really in flight.
  for (int i = 0; i < 6000 && standin_->requests_to("/__delay/0").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto fast = get(*c, "/__ok");
  ASSERT_TRUE(fast.ok());
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the quick answer must not have waited for the slow one";
  standin_->release("slow");
  ASSERT_TRUE(slow.get().ok());
}

// Overlapping calls share the one loop: every one must get its own answer,
// none may be left waiting.
TEST_F(HttpClientTest, ManyOverlappingRequestsEachGetTheirOwnAnswer) {
  auto c = client();
  constexpr int kCalls = 200;
  std::vector<std::future<Result<HttpResponse>>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      std::string path = i % 3 == 0 ? "/__delay/" + std::to_string(i % 7 * 40) : "/__echo";
      return c->send(
          {"POST", standin_->http_url() + path + "?i=" + std::to_string(i), {}, std::to_string(i)});
    }));
  }
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(calls[i].wait_for(std::chrono::seconds(30)), std::future_status::ready) << i;
    auto r = calls[i].get();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->status, 200);
    if (i % 3 != 0) {
      auto echoed = parse_json(r->body);
      ASSERT_TRUE(echoed.has_value());
      EXPECT_EQ((*echoed)["query"], "i=" + std::to_string(i));
      EXPECT_EQ((*echoed)["body"], std::to_string(i));
    }
  }
}

TEST_F(HttpClientTest, ProxyChangesAfterCreationAreNotSeen) {
  auto c = client();
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  auto r = get(*c, "/__ok");
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r.ok()) << r.error();
}

long thread_count() {
  long n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Answers of started calls, counted as they arrive.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Result<HttpResponse>> got;
  HttpClient::Done add() {
    return [this](Result<HttpResponse> r) {
      std::lock_guard lock(mu);
      got.push_back(std::move(r));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n, std::chrono::seconds guard = std::chrono::seconds(120)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, guard, [&] { return got.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return got.size();
  }
};

// Hundreds of unanswered calls cost no thread: the client's one loop holds
// them all, answers another call meanwhile, and ends each with its error
// once the peer goes away.
#if defined(__SANITIZE_THREAD__)
constexpr long kSanitizerThreads = 1;  // ThreadSanitizer starts a background thread when it likes
#else
constexpr long kSanitizerThreads = 0;
#endif

TEST_F(HttpClientTest, StalledCallsHoldNoThreadAndEndWhenThePeerCloses) {
  constexpr int kStalled = 300;
  const long before = thread_count();
  auto c = client();
  SilentListener silent;
  Answers answers;
  for (int i = 0; i < kStalled; ++i)
    c->start({"GET", silent.url("/stalled"), {}, std::nullopt}, answers.add());
  ASSERT_TRUE(silent.accept(kStalled));
  EXPECT_LE(thread_count(), before + 1 + kSanitizerThreads)
      << "only the client's own thread may be added";

  auto quick = get(*c, "/__ok");
  ASSERT_TRUE(quick.ok()) << quick.error();
  EXPECT_EQ(quick->status, 200);
  EXPECT_EQ(answers.count(), 0u) << "the stalled calls must still be waiting";

  silent.close();
  ASSERT_TRUE(answers.wait_for(kStalled));
  std::lock_guard lock(answers.mu);
  for (const auto& r : answers.got) {
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
}

Task<std::thread::id> fetch_and_tell_thread(HttpClient& c, std::string url) {
  HttpRequest request{"GET", std::move(url), {}, std::nullopt};
  auto answer = co_await c.fetch(std::move(request));
  EXPECT_TRUE(answer.ok());
  co_return std::this_thread::get_id();
}

// An awaiting task goes on on its own executor, never on the client's thread.
TEST_F(HttpClientTest, AnAwaitingTaskContinuesOnItsExecutor) {
  auto c = client();
  EXPECT_EQ(sync_wait(fetch_and_tell_thread(*c, standin_->http_url() + "/__ok")),
            std::this_thread::get_id());
}

// The thread the client's loop runs on, as a plain done sees it.
std::thread::id client_thread(HttpClient& c, const std::string& url) {
  std::promise<std::thread::id> seen;
  c.start({"GET", url, {}, std::nullopt},
          [&](Result<HttpResponse>) { seen.set_value(std::this_thread::get_id()); });
  return seen.get_future().get();
}

// An answered task goes on on the client's thread only when that thread has
// nothing else to watch and the answer is small; otherwise a worker of its
// executor takes it, so no other call waits behind the task's work.
TEST_F(HttpClientTest, AnAnsweredTaskStaysOnTheClientsThreadOnlyWhenNothingElseWaits) {
  Answers stalled;  // outlives the client, which ends the stalled call
  auto c = client();
  const std::thread::id loop = client_thread(*c, standin_->http_url() + "/__ok");
  standin_->script(
      {{"path", "/large"}, {"fault", {{"status", 200}, {"json", std::string(100'000, 'x')}}}});
  SilentListener silent;
  struct Case {
    const char* name;
    std::string path;
    bool beside_a_stalled_call;
    bool stays;
  };
  const Case cases[] = {
      {"small answer, nothing else in flight", "/__ok", false, true},
      {"answer above 64 KiB", "/large", false, false},
      {"small answer beside a stalled call", "/__ok", true, false},
  };
  TaskRuntime runtime{platform::start_thread};
  for (const Case& k : cases) {
    if (k.beside_a_stalled_call) {
      c->start({"GET", silent.url("/stalled"), {}, std::nullopt}, stalled.add());
      ASSERT_TRUE(silent.accept(1));
    }
    // Shared: a late answer after a failed wait must find it still there.
    auto went_on = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> on = went_on->get_future();
    start_task(runtime, fetch_and_tell_thread(*c, standin_->http_url() + k.path),
               [went_on](std::optional<std::thread::id> id, const std::exception_ptr&) {
                 went_on->set_value(id.value_or(std::thread::id()));
               });
    ASSERT_EQ(on.wait_for(std::chrono::seconds(60)), std::future_status::ready) << k.name;
    EXPECT_EQ(on.get() == loop, k.stays) << k.name;
  }
  silent.close();
  ASSERT_TRUE(stalled.wait_for(1));
}

// A task staying on the client's thread may end the client there: nothing
// waits for itself, and its next call fails as every later call does.
Task<Result<HttpResponse>> fetch_shut_down_fetch(HttpClient& c, std::string url) {
  HttpRequest first{"GET", url, {}, std::nullopt};
  MV_CO_TRY(co_await c.fetch(std::move(first)));
  c.shut_down();
  HttpRequest second{"GET", std::move(url), {}, std::nullopt};
  co_return co_await c.fetch(std::move(second));
}

TEST_F(HttpClientTest, ATaskOnTheClientsThreadMayShutItDown) {
  auto c = client();
  TaskRuntime runtime{platform::start_thread};
  auto ended = std::make_shared<std::promise<std::optional<Result<HttpResponse>>>>();
  std::future<std::optional<Result<HttpResponse>>> answer = ended->get_future();
  start_task(runtime, fetch_shut_down_fetch(*c, standin_->http_url() + "/__ok"),
             [ended](std::optional<Result<HttpResponse>> r, const std::exception_ptr&) {
               ended->set_value(std::move(r));
             });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::optional<Result<HttpResponse>> second = answer.get();
  ASSERT_TRUE(second.has_value()) << "the task threw";
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error(), "the HTTP client was shut down");
}

// A call started by its caller while the loop waits (up to a minute when
// nothing is due) brings a time limit the loop did not know: the loop must
// wake for it instead of finishing its wait.
TEST_F(HttpClientTest, ACallStartedWhileTheLoopWaitsEndsAtItsOwnLimit) {
  auto c = client();
  ASSERT_TRUE(get(*c, "/__ok").ok());  // a kept connection and a loop back in its wait
  standin_->script({{"path", "/stall"}, {"fault", {{"stall", true}}}});
  HttpRequest request{"GET", standin_->http_url() + "/stall", {}, std::nullopt};
  request.total_timeout = std::chrono::milliseconds(300);
  auto ended = std::make_shared<std::promise<Result<HttpResponse>>>();
  std::future<Result<HttpResponse>> answer = ended->get_future();
  c->start(std::move(request), [ended](Result<HttpResponse> r) { ended->set_value(std::move(r)); });
  // Far above the limit, well below the loop's longest wait.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Result<HttpResponse> r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("imed out"), std::string::npos) << r.error();
}

// Letting the client go ends what it still holds instead of leaving it waiting.
TEST_F(HttpClientTest, DestroyingTheClientEndsItsCalls) {
  auto c = client();
  SilentListener silent;
  Answers answers;
  for (int i = 0; i < 20; ++i)
    c->start({"GET", silent.url("/stalled"), {}, std::nullopt}, answers.add());
  ASSERT_TRUE(silent.accept(20));
  c.reset();
  ASSERT_EQ(answers.count(), 20u);
  std::lock_guard lock(answers.mu);
  for (const auto& r : answers.got) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the HTTP client was shut down");
  }
}

// The receiver of the last answer may hold the last share of the client:
// letting it go there ends the client without its thread waiting for itself.
TEST_F(HttpClientTest, TheClientMayBeLetGoOfOnItsOwnThread) {
  std::shared_ptr<HttpClient> c = client();
  ASSERT_TRUE(c);
  auto let_go = std::make_shared<std::promise<Result<HttpResponse>>>();
  std::future<Result<HttpResponse>> answer = let_go->get_future();
  HttpClient& client_ref = *c;
  client_ref.start({"GET", standin_->http_url() + "/__ok", {}, std::nullopt},
                   [held = std::move(c), let_go](Result<HttpResponse> r) mutable {
                     held.reset();
                     let_go->set_value(std::move(r));
                   });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(answer.get().ok());
}

// Answers a request whose address names a time ("?at=" nanoseconds of the
// steady clock) with a head and the first of ten body bytes, sent at that
// time, and then says nothing more until the client lets the connection go;
// any other request whole, at once.
class LateByteServer {
 public:
  LateByteServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 256) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "could not listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { take_connections(); });
  }
  ~LateByteServer() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);  // ends a waiting accept
    if (acceptor_.joinable()) acceptor_.join();
    for (int peer : peers_) ::shutdown(peer, SHUT_RDWR);
    for (std::thread& t : serving_) t.join();
    for (int fd : peers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  LateByteServer(const LateByteServer&) = delete;
  LateByteServer& operator=(const LateByteServer&) = delete;

  std::string url(std::chrono::steady_clock::time_point at) const {
    return "http://127.0.0.1:" + std::to_string(port_) +
           "/late?at=" + std::to_string(std::chrono::nanoseconds(at.time_since_epoch()).count());
  }

 private:
  // Until the destructor: the threads and descriptors stay until then.
  void take_connections() {
    for (int peer; (peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      peers_.push_back(peer);
      serving_.emplace_back([peer] { serve(peer); });
    }
  }

  static void serve(int peer) {
    static constexpr std::string_view kHead =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{";
    std::string in;
    char buffer[4096];
    for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;) {
      in.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
        const std::size_t at = in.find("?at=");
        const long long ns = at < end ? std::atoll(in.c_str() + at + 4) : 0;
        in.erase(0, end + 4);
        if (ns == 0) {
          static constexpr std::string_view kWhole =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
          (void)::send(peer, kWhole.data(), kWhole.size(), MSG_NOSIGNAL);
          continue;
        }
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
        (void)::send(peer, kHead.data(), kHead.size(), MSG_NOSIGNAL);
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<int> peers_;            // the acceptor's until it ends
  std::vector<std::thread> serving_;  // the same
};

// libcurl can lose the timer of a call that runs in the last millisecond
// before its limit; the loop keeps every call's limit itself. The byte is
// sent at times around that millisecond, a batch of calls at once, and the
// server never ends a call.
TEST_F(HttpClientTest, EveryCallEndsAtItsLimitThoughItsAnswerStopsJustBeforeIt) {
  constexpr std::chrono::milliseconds kLimit(100);
  constexpr int kCalls = 160;
  constexpr int kAtOnce = 16;
  LateByteServer server;
  auto c = client();
  for (int batch = 0; batch < kCalls / kAtOnce; ++batch) {
    Answers answers;
    // Each call finds a kept connection, as the program's calls do: there
    // libcurl loses the timer (on a new connection it did not).
    Answers warm;
    for (int i = 0; i < kAtOnce; ++i)
      c->start({"GET", server.url({}), {}, std::nullopt}, warm.add());
    ASSERT_TRUE(warm.wait_for(kAtOnce));
    for (int i = 0; i < kAtOnce; ++i) {
      // From 98 to 100.4 ms after the start, 15 µs apart.
      const auto late = std::chrono::microseconds(98'000 + (batch * kAtOnce + i) * 15);
      HttpRequest request{
          "GET", server.url(std::chrono::steady_clock::now() + late), {}, std::nullopt};
      request.total_timeout = kLimit;
      c->start(std::move(request), answers.add());
    }
    // A hang guard a hundred times the limit.
    ASSERT_TRUE(answers.wait_for(kAtOnce, std::chrono::seconds(10)))
        << answers.count() << " of " << kAtOnce << " calls of batch " << batch << " ended";
    std::lock_guard lock(answers.mu);
    for (const Result<HttpResponse>& r : answers.got) {
      if (r.ok()) {  // the head came in time: it counts, the body does not
        EXPECT_EQ(r->status, 200);
        EXPECT_FALSE(r->body_complete);
      } else {
        EXPECT_NE(r.error().find("imed out"), std::string::npos) << r.error();
      }
    }
  }
}

// A name server on a loopback address of its own that holds every query
// until released, and then refuses them: a name looked up through it stays
// in getaddrinfo for as long as the test likes.
class HeldNameServer {
 public:
  HeldNameServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // An address of 127/8 per process, so runs side by side do not meet.
    const auto pid = static_cast<unsigned>(::getpid());
    for (unsigned last = 1; fd_ >= 0 && last < 64 && address_.empty(); ++last) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(53);
      addr.sin_addr.s_addr = htonl((127u << 24) | (53u << 16) | ((pid % 251 + 1) << 8) | last);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        address_ = ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
      }
    }
    if (address_.empty() || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~HeldNameServer() {
    release();
    if (thread_.joinable()) {
      (void)::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  HeldNameServer(const HeldNameServer&) = delete;
  HeldNameServer& operator=(const HeldNameServer&) = delete;

  // Empty when no address could be had (port 53 wants root).
  const std::string& address() const { return address_; }
  // Whether a query for name comes within a minute (a hang guard).
  bool wait_for_query(const std::string& name) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(asked_.begin(), asked_.end(), name) != asked_.end();
    });
  }
  // Refuses every query held and every later one.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    for (Query& q : held_) refuse(q);
    held_.clear();
  }

 private:
  struct Query {
    std::string bytes;
    sockaddr_in from;
  };

  static std::string asked_name(std::string_view bytes) {
    std::string name;
    for (std::size_t at = 12; at < bytes.size() && bytes[at] != 0;) {
      const auto length = static_cast<unsigned char>(bytes[at]);
      if (!name.empty()) name += '.';
      name += bytes.substr(at + 1, length);
      at += length + 1;
    }
    return name;
  }

  void refuse(Query& q) {
    if (q.bytes.size() < 12) return;
    q.bytes[2] = static_cast<char>(q.bytes[2] | 0x80);  // a response
    q.bytes[3] = 5;                                     // REFUSED
    (void)::sendto(fd_, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<sockaddr*>(&q.from),
                   sizeof q.from);
  }

  void serve() {
    for (;;) {
      pollfd fds[] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      Query q{std::string(512, '\0'), {}};
      socklen_t len = sizeof q.from;
      const ssize_t n = ::recvfrom(fd_, q.bytes.data(), q.bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&q.from), &len);
      if (n <= 0) continue;
      q.bytes.resize(static_cast<std::size_t>(n));
      std::lock_guard lock(mu_);
      asked_.push_back(asked_name(q.bytes));
      cv_.notify_all();
      if (released_)
        refuse(q);
      else
        held_.push_back(std::move(q));
    }
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::string address_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> asked_;
  bool released_ = false;
  std::vector<Query> held_;
  std::thread thread_;
};

// libcurl's resolver waits for a lookup still running when its transfer
// ends, on whichever thread drove the handle. With a name server that never
// answers, the call ends at its own limit, and neither other calls nor
// quitting wait for the lookup.
TEST_F(HttpClientTest, AStuckNameLookupHoldsBackNeitherOtherCallsNorQuitting) {
  testing::ScopedTempFolder folder;
  const std::string skipped =
      testing::in_private_mount_namespace([&](const testing::BindMount& bind) {
        HeldNameServer names;
        ASSERT_FALSE(names.address().empty()) << "no loopback address for a name server";
        // glibc's longest wait per query, so an old loop stays held past every guard below.
        testing::write_file(folder / "resolv.conf",
                            "nameserver " + names.address() + "\noptions timeout:30 attempts:5\n");
        ASSERT_TRUE(bind(folder / "resolv.conf", "/etc/resolv.conf"));
        constexpr std::chrono::seconds kGuard(20);
        Answers answers;
        auto c = client();  // its thread, and the lookups libcurl starts, see the file above
        // Let go of first, so a failed step leaves no lookup for the client to wait on.
        struct ReleaseFirst {
          HeldNameServer& names;
          ~ReleaseFirst() { names.release(); }
        } release_first{names};
        ASSERT_TRUE(get(*c, "/__ok").ok());
        HttpRequest limited{"GET", "http://lookup-never-ends.test:1/", {}, std::nullopt};
        limited.total_timeout = std::chrono::milliseconds(300);
        c->start(std::move(limited), answers.add());
        ASSERT_TRUE(names.wait_for_query("lookup-never-ends.test"));
        ASSERT_TRUE(answers.wait_for(1, kGuard)) << "the call waited for its lookup";
        {
          std::lock_guard lock(answers.mu);
          ASSERT_FALSE(answers.got[0].ok());
          EXPECT_NE(answers.got[0].error().find("imed out"), std::string::npos)
              << answers.got[0].error();
        }

        c->start({"GET", standin_->http_url() + "/__ok", {}, std::nullopt}, answers.add());
        ASSERT_TRUE(answers.wait_for(2, kGuard)) << "another call waited for the lookup";
        {
          std::lock_guard lock(answers.mu);
          ASSERT_TRUE(answers.got[1].ok()) << answers.got[1].error();
        }

        c->start({"GET", "http://neither-does-this.test:1/", {}, std::nullopt}, answers.add());
        ASSERT_TRUE(names.wait_for_query("neither-does-this.test"));
        auto quit = std::async(std::launch::async, [&] { c->shut_down(); });
        const bool quit_in_time = quit.wait_for(kGuard) == std::future_status::ready;
        names.release();  // so a held shut_down ends before the future's end waits for it
        ASSERT_TRUE(quit_in_time) << "quitting waited for the lookup";
        ASSERT_TRUE(answers.wait_for(3, kGuard));
        std::lock_guard lock(answers.mu);
        ASSERT_FALSE(answers.got[2].ok());
        EXPECT_EQ(answers.got[2].error(), "the HTTP client was shut down");
      });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace mv
