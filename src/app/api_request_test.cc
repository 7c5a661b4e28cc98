/*
 * Drives api_request against the local HTTP server run by the StandinSuite fixture, and checks
 * what goes over the wire and how each answer becomes a success value or an error text. Each test
 * builds an AppState through build_app_state pointed at that server and runs the request to its
 * end with sync_wait. It then compares against the server's request log or against faults scripted
 * ahead of the call. Tests that must let a request hang run it through std::async, so the test
 * thread can wait with a deadline or change the session while the request is in flight.
 */
#include "app/api_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/app_setup.h"
#include "app/session.h"
#include "base/task_sync.h"
#include "support/standin_suite.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::header_values;
using testing::read_file;
using testing::Standin;

class ApiRequestTest : public testing::StandinSuite {
 protected:
  // Returns early when the base setup failed fatally, leaving temp_, dir_ and state_ empty;
  // otherwise each test gets its own temporary folder and a state aimed at the server's HTTP
  // address.
  void SetUp() override {
    StandinSuite::SetUp();
    if (HasFatalFailure()) return;
    temp_.emplace("mv-api-");
    dir_ = temp_->path();
    state_ = make_state(standin_->http_url());
  }

  // App data lives under dir_/app and the client options are the defaults; a failed build is
  // recorded as a test failure and answers null.
  std::shared_ptr<AppState> make_state(std::string base) {
    auto s = build_app_state({std::move(base), dir_ / "app", {}});
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : nullptr;
  }
  // Expects exactly one logged request to path; when none was logged it answers an empty object,
  // so the caller's lookups still run and report their own mismatches.
  Json only_request(const std::string& path) {
    Json log = standin_->requests_to(path);
    EXPECT_EQ(log.size(), 1u) << log.dump();
    return log.empty() ? Json::object() : log[0];
  }

  // An optional, so the folder is created only once the base setup has succeeded.
  std::optional<testing::ScopedTempFolder> temp_;
  fs::path dir_;
  std::shared_ptr<AppState> state_;
};

// Only the exact text "POST" sends a POST: "post", "Post", a GET given a body and "DELETE" all go
// out as bodiless GETs.
TEST_F(ApiRequestTest, MethodAndBodyRules) {
  struct Case {
    const char* method;
    std::optional<Json> body;
    const char* wire_method;
    const char* wire_body;
  };
  // The second case shows the body sent compact with keys sorted: {b:1, a:{d:"x y", c:null}} goes
  // out as {"a":{"c":null,"d":"x y"},"b":1}.
  const Case cases[] = {
      {"POST", std::nullopt, "POST", "{}"},
      {"POST", Json{{"b", 1}, {"a", {{"d", "x y"}, {"c", nullptr}}}}, "POST",
       R"({"a":{"c":null,"d":"x y"},"b":1})"},
      {"post", Json{{"a", 1}}, "GET", ""},
      {"Post", std::nullopt, "GET", ""},
      {"GET", Json{{"a", 1}}, "GET", ""},
      {"DELETE", std::nullopt, "GET", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method);
    // Clears the server's log so only_request sees just this iteration's request.
    standin_->reset();
    // The log is keyed by the path without its query, while the query "q=1" still reaches the
    // server, as the two checks below show.
    auto r = mv::sync_wait(api_request(*state_, k.method, "/__echo?q=1", k.body));
    ASSERT_TRUE(r.ok()) << r.error();
    Json req = only_request("/__echo");
    EXPECT_EQ(req["method"], k.wire_method);
    EXPECT_EQ(req["query"], "q=1");
    EXPECT_EQ(req["body"], k.wire_body);
    // A POST carries exactly one Content-Type of application/json; a GET carries none.
    auto type = header_values(req, "content-type");
    if (std::string(k.wire_method) == "POST")
      EXPECT_EQ(type, std::vector<std::string>{"application/json"});
    else
      EXPECT_TRUE(type.empty());
  }
}

// No Cookie header is sent before a session exists; once one is assumed it goes out as
// "sid=<session>", on a POST too.
TEST_F(ApiRequestTest, CookieOnlyWhenSignedIn) {
  ASSERT_TRUE(mv::sync_wait(api_request(*state_, "GET", "/__ok")).ok());
  EXPECT_TRUE(header_values(only_request("/__ok"), "cookie").empty());

  state_->session.assume("abc.123");
  standin_->reset();
  ASSERT_TRUE(mv::sync_wait(api_request(*state_, "POST", "/__ok")).ok());
  EXPECT_EQ(header_values(only_request("/__ok"), "cookie"),
            std::vector<std::string>{"sid=abc.123"});
}

TEST_F(ApiRequestTest, AnswersFollowTheErrorConvention) {
  struct Case {
    const char* name;
    Json fault;
    std::optional<Json> value;  // expected success value
    std::string error;          // else this error text
  };
  // Error statuses give the service's text only when "error" holds a string; any other shape, an
  // unparseable, non-UTF-8 or cut-off body falls back to "HTTP <status>". Otherwise a body that
  // cannot be parsed, including one nested 100,000 deep, gives a null success. An "error" key on
  // 200 is an ordinary value, and a 302 is not followed.
  const Case cases[] = {
      {"error text on 500",
       {{"status", 500}, {"json", {{"error", "Model is busy"}}}},
       {},
       "Model is busy"},
      {"html on 502", {{"status", 502}, {"bad_json", true}}, {}, "HTTP 502"},
      {"numeric error on 404", {{"status", 404}, {"json", {{"error", 7}}}}, {}, "HTTP 404"},
      {"null error on 400", {{"status", 400}, {"json", {{"error", nullptr}}}}, {}, "HTTP 400"},
      {"array on 409", {{"status", 409}, {"json", {"error"}}}, {}, "HTTP 409"},
      {"non-UTF-8 on 400", {{"status", 400}, {"non_utf8", true}}, {}, "HTTP 400"},
      {"reset on 500", {{"status", 500}, {"reset_mid_body", true}}, {}, "HTTP 500"},
      {"error key on 200 is success",
       {{"status", 200}, {"json", {{"error", "x"}}}},
       Json{{"error", "x"}},
       ""},
      {"empty 204", {{"status", 204}}, Json(nullptr), ""},
      {"html on 200", {{"status", 200}, {"bad_json", true}}, Json(nullptr), ""},
      {"non-UTF-8 on 200", {{"status", 200}, {"non_utf8", true}}, Json(nullptr), ""},
      {"reset on 200", {{"status", 200}, {"reset_mid_body", true}}, Json(nullptr), ""},
      {"200 MB on 200", {{"huge_bytes", 200'000'000}}, Json(nullptr), ""},
      {"unfollowed 302", {{"status", 302}}, Json(nullptr), ""},
      {"nesting too deep",
       {{"status", 200}, {"text", std::string(100'000, '[') + std::string(100'000, ']')}},
       Json(nullptr),
       ""},
      {"ordinary nesting",
       {{"status", 200}, {"text", std::string(100, '[') + std::string(100, ']')}},
       Json::parse(std::string(100, '[') + std::string(100, ']')),
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Scripts the fault for one request to /api/x only ("times" 1), so each case starts clean.
    standin_->script({{"path", "/api/x"}, {"times", 1}, {"fault", k.fault}});
    auto r = mv::sync_wait(api_request(*state_, "GET", "/api/x"));
    if (k.value) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *k.value);
      // The value must also serialize again without throwing, for example after a non-UTF-8 body
      // that became null.
      EXPECT_NO_THROW(dump_json(*r));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), k.error);
    }
  }
}

// A parsed value takes many times the bytes of its text, so an answer of
// small elements is refused by their count before it is held whole, while the
// largest answers of real use still arrive unchanged.
TEST_F(ApiRequestTest, AnswersOfTooManyValuesAreRefused) {
  // "[item,item,…]" with n items.
  auto list_of = [](std::string_view item, std::size_t n) {
    // For item "0" and n = 3 this gives "[0,0,0]": every item is followed by a comma, and the last
    // comma is overwritten by the closing bracket.
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) (text += item) += ',';
    text.back() = ']';
    return text;
  };
  // 200 file entries, copied into each of 400 actions, make a large but realistic run of some
  // 240,000 values if each object, array and string counts once, and it must still pass whole.
  Json listing = Json::array();
  for (int i = 0; i < 200; ++i)
    listing.push_back({{"kind", "file"}, {"name", "notes-" + std::to_string(i) + ".md"}});
  Json run = {{"id", "run-1"}, {"status", "completed"}, {"actions", Json::array()}};
  for (int i = 0; i < 400; ++i)
    run["actions"].push_back(
        {{"tool", "workspace_list"}, {"status", "ok"}, {"result", {{"entries", listing}}}});
  // 4 << 20 is 4,194,304 bytes in a single string, so byte size alone does not trip the value
  // count.
  const Json reply = {{"model", "free default"}, {"text", std::string(4 << 20, 'm')}};
  // Too many values is reported as a network error, unlike a body that merely fails to parse,
  // which gives null.
  const std::string too_large = "Network error: the service's answer is too large";
  struct Case {
    const char* name;
    Json fault;
    std::optional<Json> value;  // expected success value
    std::string error;          // else this error text
  };
  // The first two bodies hold over a million values (1,100,000 zeros; 400,000 objects each holding
  // an empty list and an empty object). On status 500 the same list of zeros gives only "HTTP
  // 500", not the size error.
  const Case cases[] = {
      {"2 MiB of zeros", {{"status", 200}, {"text", list_of("0", 1'100'000)}}, {}, too_large},
      {"empty objects and lists",
       {{"status", 200}, {"text", list_of(R"({"a":[],"b":{}})", 400'000)}},
       {},
       too_large},
      {"too many on 500", {{"status", 500}, {"text", list_of("0", 1'100'000)}}, {}, "HTTP 500"},
      {"4 MiB chat reply", {{"status", 200}, {"json", reply}}, reply, ""},
      {"a run of 400 listings", {{"status", 200}, {"json", run}}, run, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    standin_->script({{"path", "/api/x"}, {"times", 1}, {"fault", k.fault}});
    auto r = mv::sync_wait(api_request(*state_, "GET", "/api/x"));
    if (k.value) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *k.value);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), k.error);
    }
  }
}

// A closed port on loopback, an empty or unparseable base, and the server's own address without a
// scheme ("host:port", "localhost:port", "//host:port") must each fail before anything reaches the
// server.
TEST_F(ApiRequestTest, TransportFailuresSayNetworkError) {
  state_->session.assume("s");
  // Without a scheme the service is not guessed at over plain http.
  const std::string host_port = standin_->http_url().substr(std::string("http://").size());
  const std::string bases[] = {"http://127.0.0.1:1",
                               "",
                               "not a url",
                               host_port,
                               "localhost:" + host_port.substr(host_port.find(':') + 1),
                               "//" + host_port};
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    auto s = make_state(base);
    auto r = mv::sync_wait(api_request(*s, "GET", "/api/me"));
    ASSERT_FALSE(r.ok());
    // The text must start with the prefix and carry some detail after it.
    EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("Network error: ").size());
  }
  // None of the bases above reached the server.
  EXPECT_TRUE(standin_->log().empty()) << standin_->log().dump();
  // A request to /__redirect/11 also ends in a network error, and like the failures above it
  // leaves the assumed session as it was.
  auto eleven = mv::sync_wait(api_request(*state_, "GET", "/__redirect/11"));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().rfind("Network error: ", 0), 0u) << eleven.error();
  EXPECT_EQ(state_->session.current(), "s") << "a transport failure keeps the session";
}

// Sessions holding CR, LF, NUL, another C0 control, ESC or DEL cannot be written into a Cookie
// header; each request fails with a network error and nothing reaches the server.
TEST_F(ApiRequestTest, SessionThatCannotBeAHeaderSendsNothing) {
  for (std::string bad :
       {std::string("a\r\nX-Admin: 1"), std::string("a\nb"), std::string("a\0b", 3),
        std::string("a\x01z"), std::string("a\x1b[31m"), std::string("a\x7fz")}) {
    state_->session.assume(bad);
    auto r = mv::sync_wait(api_request(*state_, "POST", "/api/chat"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u) << r.error();
  }
  EXPECT_TRUE(standin_->log().empty());
}

// A 401 undoes the whole signed-in state: the session and its file are emptied, the allowed links
// cleared, the run selection dropped and a stop raised. The service's own error text is replaced
// by the fixed AUTH_REQUIRED text.
TEST_F(ApiRequestTest, UnauthorizedClearsSessionAndFile) {
  fs::create_directories(dir_ / "app");
  // The blanks and the newline around the stored session are trimmed when it is read, as the next
  // check shows.
  std::ofstream(dir_ / "app" / "session") << "  old-session\n";
  auto state = make_state(standin_->http_url());
  ASSERT_EQ(state->session.current(), "old-session");
  state->allowed_links.add("https://x/");
  // A selection and a lowered stop flag give the 401 something to undo.
  state->local_runs.select(SelectedWorkspace{"/tmp", "w1", "old-session"});
  state->local_runs.clear_stop();

  standin_->answer("/api/me", 401, {{"error", "nope"}});
  auto r = mv::sync_wait(api_request(*state, "GET", "/api/me"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "AUTH_REQUIRED: Your session expired. Sign in again.");
  EXPECT_EQ(state->session.current(), std::nullopt);
  EXPECT_EQ(read_file(dir_ / "app" / "session"), "");
  EXPECT_TRUE(state->allowed_links.all().empty());
  EXPECT_FALSE(state->local_runs.selection().has_value());
  EXPECT_TRUE(state->local_runs.stop_raised());

  // Signed out already: a 401 still gives the same text.
  standin_->answer("/api/me", 401, nullptr);
  auto again = mv::sync_wait(api_request(*state, "GET", "/api/me"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "AUTH_REQUIRED: Your session expired. Sign in again.");
}

// The body of a 401 is never read, so one that never ends cannot hold the
// call until the client's total limit.
TEST_F(ApiRequestTest, UnauthorizedAnswerEndsWithoutItsBody) {
  state_->session.assume("s");
  standin_->script(
      {{"path", "/api/approvals"}, {"fault", {{"status", 401}, {"stall_body", true}}}});
  // Runs on its own thread so the test can bound the wait rather than block in sync_wait.
  auto pending = std::async(std::launch::async, [&] {
    return mv::sync_wait(api_request(*state_, "GET", "/api/approvals"));
  });
  // 30 seconds is the bound; a call that read the stalled body would still be waiting when it
  // passes.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the call waited for the body of a 401";
  auto r = pending.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "AUTH_REQUIRED: Your session expired. Sign in again.");
  EXPECT_EQ(state_->session.current(), std::nullopt);
}

// A late 401 for the session a request was sent with must not sign out the
// user who signed in again meanwhile.
TEST_F(ApiRequestTest, LateUnauthorizedKeepsANewerSession) {
  // The server holds the 401 under the name "slow" until it is released, so the session can change
  // while the request is in flight.
  state_->session.assume("first");
  standin_->script({{"path", "/api/slow"}, {"fault", {{"hold", "slow"}, {"status", 401}}}});
  auto pending = std::async(
      std::launch::async, [&] { return mv::sync_wait(api_request(*state_, "GET", "/api/slow")); });
  // Waits up to 60 seconds (6000 × 10 ms) until the request is logged, so the session changes only
  // after the request has left with "first".
  for (int i = 0; i < 6000 && standin_->requests_to("/api/slow").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  set_session(*state_, std::string("second"));
  standin_->release("slow");
  auto r = pending.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "AUTH_REQUIRED: Your session expired. Sign in again.");
  // The error text is still AUTH_REQUIRED, but "second" survives because the 401 answered a
  // request made with "first".
  EXPECT_EQ(state_->session.current(), "second");
}

}  // namespace
}  // namespace mv
