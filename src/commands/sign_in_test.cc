#include "commands/sign_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "app/app_setup.h"
#include "base/task_sync.h"
#include "support/command_test_fixture.h"

namespace mv {
namespace {

using testing::kDevSid;

class SignInTest : public testing::CommandTest {
 protected:
  // A link mailed to an address outside @dev.test, read from the outbox.
  std::string mailed_link(const std::string& email) {
    // An address outside @dev.test gets no devLink, so the link must be read from /__dev/outbox.
    // Any failure there leaves an empty link rather than throwing.
    EXPECT_TRUE(mv::sync_wait(magic_link(state_, email)).ok());
    auto text = standin_->fetch("GET", "/__dev/outbox?email=" + email);
    EXPECT_TRUE(text.ok());
    return parse_json(text.ok() ? *text : "").value_or(Json::object()).value("link", "");
  }
  // Takes everything after the first "token=", 6 being the length of that text.
  std::string token_of(const std::string& link) { return link.substr(link.find("token=") + 6); }
  // The next exchange answers with these Set-Cookie values.
  void exchange_answers(int status, const std::vector<std::string>& set_cookies) {
    // "times 1" limits the fault to the next exchange. Its body is plain text, which
    // sign_in_from_link never reads.
    standin_->script(
        {{"path", "/api/auth/verify"},
         {"times", 1},
         {"fault",
          {{"status", status}, {"text", "page"}, {"headers", {{"set-cookie", set_cookies}}}}}});
  }
  // ... and /api/me with a fixed account, whatever the session.
  void exchange_sets(int status, const std::vector<std::string>& set_cookies) {
    exchange_answers(status, set_cookies);
    standin_->answer("/api/me", 200, {{"user", {{"email", "x@y.z"}}}});
  }
};

const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST_F(SignInTest, PastedLinkSignsInWithoutSendingTheOldCookie) {
  // Signing in first gives an old cookie, which the exchange must not carry.
  sign_in_as_dev();
  const std::string link = mailed_link("pat@example.com");

  // The link is found even inside surrounding text.
  auto account = mv::sync_wait(verify(state_, "Here it is: " + link + " thanks"));
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ((*account)["user"]["email"], "pat@example.com");

  // The outbox read sits between the two sign-in steps, and no other request was made.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/auth/magic-link", "/__dev/outbox",
                                               "/api/auth/verify", "/api/me"}));
  const Json exchange = only_request("/api/auth/verify");
  EXPECT_EQ(exchange["method"], "GET");
  EXPECT_EQ(exchange["query"], "token=" + token_of(link));
  // The exchange is sent straight on the client, so it carries no cookie although the dev session
  // was held.
  EXPECT_TRUE(cookies(exchange).empty());
  const auto sid = session();
  ASSERT_TRUE(sid.has_value());
  EXPECT_NE(*sid, kDevSid);
  // The account read already uses the new session.
  EXPECT_EQ(cookies(only_request("/api/me")), std::vector<std::string>{"sid=" + *sid});

  // The link is used up: a second paste fails and keeps the new session.
  EXPECT_EQ(mv::sync_wait(verify(state_, link)).error(), "Sign-in link invalid or expired");
  EXPECT_EQ(session(), sid);
}

// In the second link, an 18-digit uppercase run in the path comes before the token= value. That
// run is the one sent, with its case kept.
TEST_F(SignInTest, TokenIsTheFirstLongHexRunAndSentAsItIs) {
  const struct {
    std::string link;
    std::string query;
  } cases[] = {
      {"token=" + kToken, "token=" + kToken},
      {"https://x.example/p/ABCDEF0123456789AB/in?token=" + kToken, "token=ABCDEF0123456789AB"},
  };
  for (const auto& c : cases) {
    standin_->reset();
    exchange_sets(200, {"sid=abc"});
    EXPECT_TRUE(mv::sync_wait(verify(state_, c.link)).ok()) << c.link;
    EXPECT_EQ(only_request("/api/auth/verify")["query"], c.query) << c.link;
  }
}

TEST_F(SignInTest, LinkWithoutTokenSendsNothing) {
  // The cases are a hex run one digit short, an empty link, and a mebibyte of non-hex text. None
  // of them sends a request.
  for (std::string link :
       {std::string("token=0123456789abcde"), std::string(""), std::string(1 << 20, 'z')}) {
    EXPECT_EQ(mv::sync_wait(verify(state_, link)).error(), "No token found in link");
  }
  EXPECT_TRUE(standin_->log().empty());
}

// Cookie attributes are dropped, and any status signs in. The value stops at a hyphen, and the
// first sid wins. A value with a byte above 126 is passed over for the next one. The name must be
// exactly lower-case sid.
TEST_F(SignInTest, ExchangeCookieDecidesTheSession) {
  const struct {
    const char* name;
    int status;
    std::vector<std::string> set_cookies;
    std::optional<std::string> sid;  // none: "Sign-in link invalid or expired"
  } cases[] = {
      {"attributes", 200, {"sid=abc123; Path=/; HttpOnly"}, "abc123"},
      {"error status still signs in", 500, {"sid=s500"}, "s500"},
      {"401 is not looked at", 401, {"sid=s401"}, "s401"},
      {"hyphen ends the value", 200, {"sid=abc-def"}, "abc"},
      {"first of two", 200, {"theme=x", "sid=one", "sid=two"}, "one"},
      {"byte above 126 skipped", 200, {"sid=bad\xc3\xa9", "sid=good"}, "good"},
      {"capital SID", 200, {"SID=abc"}, std::nullopt},
      {"name ending in sid", 200, {"xsid=abc"}, std::nullopt},
      {"no cookie", 200, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    standin_->reset();
    // Starting each case with no session lets failing cases show that none was stored.
    state_.session.assume(std::nullopt);
    exchange_sets(c.status, c.set_cookies);
    auto answer = mv::sync_wait(verify(state_, kToken));
    if (c.sid) {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
      EXPECT_EQ(session(), c.sid) << c.name;
      // The account read carries exactly the stored value.
      EXPECT_EQ(cookies(only_request("/api/me")), std::vector<std::string>{"sid=" + *c.sid});
    } else {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error(), "Sign-in link invalid or expired") << c.name;
      EXPECT_EQ(session(), std::nullopt) << c.name;
      // A failed exchange never goes on to read the account.
      EXPECT_TRUE(standin_->requests_to("/api/me").empty()) << c.name;
    }
  }
}

// Only the head of the exchange counts: a body that never ends, or one cut
// off, neither holds nor spoils the sign-in.
TEST_F(SignInTest, ExchangeBodyIsNeverRead) {
  // One fault stalls the body and the other resets the connection part-way through. Both send the
  // sid in the head.
  for (const char* fault : {"stall_body", "reset_mid_body"}) {
    standin_->reset();
    state_.session.assume(std::nullopt);
    standin_->script({{"path", "/api/auth/verify"},
                      {"times", 1},
                      {"fault", {{fault, true}, {"headers", {{"set-cookie", "sid=slow1"}}}}}});
    standin_->answer("/api/me", 200, {{"user", {{"email", "x@y.z"}}}});
    // Running on another thread lets a hang show up as a 30-second timeout instead of a test that
    // never ends.
    auto pending =
        std::async(std::launch::async, [&] { return mv::sync_wait(verify(state_, kToken)); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << fault << ": the exchange waited for its body";
    auto answer = pending.get();
    ASSERT_TRUE(answer.ok()) << fault << ": " << answer.error();
    EXPECT_EQ(session(), "slow1") << fault;
  }
}

// The client follows the 302 to /__ok, and the Set-Cookie on the redirect itself is not looked at.
TEST_F(SignInTest, CookieOnARedirectIsNotSeen) {
  standin_->script(
      {{"path", "/api/auth/verify"},
       {"fault",
        {{"status", 302}, {"headers", {{"location", "/__ok"}, {"set-cookie", "sid=r"}}}}}});
  EXPECT_EQ(mv::sync_wait(verify(state_, kToken)).error(), "Sign-in link invalid or expired");
  EXPECT_FALSE(standin_->requests_to("/__ok").empty());
  EXPECT_EQ(session(), std::nullopt);
}

// The session is stored before /api/me is read. The account store's error text therefore comes
// back while the new session stays.
TEST_F(SignInTest, AccountReadFailureKeepsTheNewSession) {
  exchange_answers(200, {"sid=kept"});
  standin_->answer("/api/me", 500, {{"error", "account store down"}});
  EXPECT_EQ(mv::sync_wait(verify(state_, kToken)).error(), "account store down");
  EXPECT_EQ(session(), "kept");

  // A session the service does not know ends again at once.
  exchange_answers(200, {"sid=unknown"});
  EXPECT_EQ(mv::sync_wait(verify(state_, kToken)).error(),
            "AUTH_REQUIRED: Your session expired. Sign in again.");
  EXPECT_EQ(session(), std::nullopt);
}

TEST_F(SignInTest, TransportFailureIsTheClientsOwnText) {
  sign_in_as_dev();
  // Port 1 on loopback is closed. Because the exchange is sent on the client directly, its error
  // is the client's own text without the "Network error: " prefix, and the dev session is
  // untouched.
  state_.base_url = "http://127.0.0.1:1";
  auto answer = mv::sync_wait(verify(state_, kToken));
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(answer.error().rfind("Network error: ", 0), std::string::npos) << answer.error();
  EXPECT_EQ(session(), kDevSid);
}

TEST_F(SignInTest, MagicLinkForDevAddressSignsInAtOnce) {
  // A @dev.test address is answered with devLink, so magic_link finishes the sign-in at once
  // without the outbox.
  auto answer = mv::sync_wait(magic_link(state_, "kim@dev.test"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Rebuilding the answer from its own me member proves that it holds exactly me and signedIn.
  EXPECT_EQ(answer->dump(), Json({{"me", (*answer)["me"]}, {"signedIn", true}}).dump());
  EXPECT_EQ((*answer)["me"]["user"]["email"], "kim@dev.test");
  EXPECT_EQ(body_of(only_request("/api/auth/magic-link")), Json({{"email", "kim@dev.test"}}));
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"/api/auth/magic-link", "/api/auth/verify", "/api/me"}));
  EXPECT_TRUE(session().has_value());
}

TEST_F(SignInTest, MagicLinkOverTls) {
  HttpClientOptions options;
  options.extra_roots_pem = standin_->cert_pem();
  auto client = HttpClient::create(options);
  ASSERT_TRUE(client.ok()) << client.error();
  state_.client = *client;
  state_.base_url = standin_->https_url();
  auto answer = mv::sync_wait(magic_link(state_, "tls@dev.test"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["me"]["user"]["email"], "tls@dev.test");
  // Every request of the flow, including the exchange, went over https.
  for (const Json& r : standin_->log()) EXPECT_EQ(r["scheme"], "https") << r["path"];
}

TEST_F(SignInTest, OversizedTokenFailsWithoutSigningIn) {
  sign_in_as_dev();
  // A mebibyte-long token fails, and the dev session survives.
  auto answer = mv::sync_wait(verify(state_, "token=" + std::string(1 << 20, 'a')));
  EXPECT_FALSE(answer.ok());
  EXPECT_EQ(session(), kDevSid);
}

TEST_F(SignInTest, MagicLinkWithoutUsableDevLinkLeavesSessionAlone) {
  sign_in_as_dev();
  // The cases are devLink absent, devLink a number, the whole answer null or an array, or devLink
  // null. None of these gives usable text, so the answer is signed out and no exchange is made.
  const Json answers[] = {Json({{"ok", true}}), Json({{"devLink", 42}}), Json(nullptr),
                          Json::array({"devLink"}), Json({{"devLink", nullptr}})};
  for (const Json& a : answers) {
    standin_->answer("/api/auth/magic-link", 200, a);
    auto answer = mv::sync_wait(magic_link(state_, "a@example.com"));
    ASSERT_TRUE(answer.ok()) << a.dump();
    EXPECT_EQ(answer->dump(), R"({"signedIn":false})") << a.dump();
  }
  EXPECT_EQ(session(), kDevSid);
  EXPECT_TRUE(standin_->requests_to("/api/auth/verify").empty());

  // A text devLink is used here, but its three-letter token is too short to be found.
  standin_->answer("/api/auth/magic-link", 200, {{"devLink", "https://x/verify?token=abc"}});
  EXPECT_EQ(mv::sync_wait(magic_link(state_, "a@example.com")).error(), "No token found in link");
}

TEST_F(SignInTest, MagicLinkSendsAnyEmailTextUnchanged) {
  // The cases are spaces, a direction override, control bytes and a mebibyte-long address. The
  // explicit length keeps the NUL byte inside the string.
  const std::string emails[] = {
      "  spaced@example.com ",
      "\xe2\x80\xae"
      "moc.elpmaxe@evil",  // right-to-left override
      std::string("nul\0ctl\x01@x.y", 13),
      std::string(1 << 20, 'e') + "@example.com",
  };
  for (const std::string& email : emails) {
    standin_->reset();
    auto answer = mv::sync_wait(magic_link(state_, email));
    // The stand-in refuses these; the refusal is its error text.
    EXPECT_EQ(answer.ok() ? "" : answer.error(), "Enter a valid email address");
    // The body carries the address byte for byte, with no trimming or checking on this side.
    EXPECT_EQ(body_of(only_request("/api/auth/magic-link"))["email"], email);
  }
}

TEST_F(SignInTest, AuthConfigPassesTheAnswerThrough) {
  auto answer = mv::sync_wait(auth_config(state_));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["google"], true);
  // Any JSON, even an array, is passed back as it is.
  standin_->answer("/api/auth/config", 200, Json::array({1, "two"}));
  EXPECT_EQ(mv::sync_wait(auth_config(state_))->dump(), R"([1,"two"])");
  EXPECT_EQ(standin_->requests_to("/api/auth/config")[0]["method"], "GET");
}

TEST_F(SignInTest, GoogleSignInEndToEnd) {
  auto started = mv::sync_wait(google_start(state_));
  ASSERT_TRUE(started.ok()) << started.error();
  const auto url = (*started)["url"].get<std::string>();
  const auto poll = (*started)["poll"].get<std::string>();
  // The start URL is the service's start page, with the poll id in its query.
  EXPECT_EQ(url, state_.base_url + "/api/auth/google/start?poll=" + poll);
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{url});
  // app-start is posted with an empty object as its body.
  EXPECT_EQ(body_of(only_request("/api/auth/google/app-start")), Json::object());

  EXPECT_EQ(mv::sync_wait(google_poll(state_, poll))->dump(), R"({"pending":true})");
  ASSERT_TRUE(standin_->fetch("GET", "/api/auth/google/finish?poll=" + poll).ok());
  EXPECT_EQ(mv::sync_wait(google_poll(state_, poll))->dump(), R"({"signedIn":true})");
  ASSERT_TRUE(session().has_value());
  EXPECT_EQ(standin_->requests_to("/api/auth/google/poll")[0]["query"], "id=" + poll);
  // A poll id that has already been used is reported as expired and mapped to the friendlier text.
  EXPECT_EQ(mv::sync_wait(google_poll(state_, poll)).error(),
            "Google sign-in timed out or was cancelled, try again");
}

// The URL is refused for https in place of http, or for another loopback host on the same port,
// made by swapping the base's first 16 characters. It is also refused for a capitalised Google, no
// "?" after start, a longer host name, or a javascript: prefix. A url that is missing or not text,
// a null answer, or an array answer is a bad response.
TEST_F(SignInTest, GoogleStartOpensOnlyTheServicesStartPage) {
  const std::string base = state_.base_url;
  const struct {
    Json answer;
    const char* error;
  } refused[] = {
      {{{"url", "https" + base.substr(4) + "/api/auth/google/start?x"}}, "unexpected sign-in URL"},
      {{{"url", "http://127.0.0.2" + base.substr(16) + "/api/auth/google/start?x"}},
       "unexpected sign-in URL"},
      {{{"url", base + "/api/auth/Google/start?x"}}, "unexpected sign-in URL"},
      {{{"url", base + "/api/auth/google/start"}}, "unexpected sign-in URL"},
      {{{"url", base + ".evil.example/api/auth/google/start?x"}}, "unexpected sign-in URL"},
      {{{"url", "javascript:alert(1)//" + base + "/api/auth/google/start?"}},
       "unexpected sign-in URL"},
      {{{"url", 7}}, "bad response"},
      {{{"poll", "p"}}, "bad response"},
      {Json(nullptr), "bad response"},
      {Json::array({base + "/api/auth/google/start?x"}), "bad response"},
  };
  for (const auto& c : refused) {
    standin_->answer("/api/auth/google/app-start", 200, c.answer);
    auto answer = mv::sync_wait(google_start(state_));
    EXPECT_EQ(answer.ok() ? answer->dump() : answer.error(), c.error) << c.answer.dump();
  }

  const std::string good = base + "/api/auth/google/start?state=1";
  standin_->answer("/api/auth/google/app-start", 200, {{"url", good}});
  auto answer = mv::sync_wait(google_start(state_));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Without poll in the answer, poll is null.
  EXPECT_EQ(answer->dump(), Json({{"poll", nullptr}, {"url", good}}).dump());
  // Only the last address reached the browser (a stray launch of a refused
  // one would have shown up while waiting for it).
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{good});
}

TEST_F(SignInTest, GoogleStartComparesWithoutTheTrailingSlash) {
  const std::string plain = standin_->http_url();
  // The base is given with "//" at its end, while the service's URL is built on the plain address.
  // The check can only pass if the resolved base has lost those slashes.
  state_.base_url = resolve_base_url((plain + "//").c_str());
  const std::string url = plain + "/api/auth/google/start?poll=p";
  standin_->answer("/api/auth/google/app-start", 200, {{"url", url}, {"poll", "p"}});
  auto answer = mv::sync_wait(google_start(state_));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{url});
}

// Only the exact text "expired" is mapped. An error member wins over sid, but only when it is
// text. A sid that is not text, or a null or array answer, stays pending. On a 400, the service's
// error text comes back without the mapping. An empty sid, or one with a line break or ";", is
// refused before it is stored.
TEST_F(SignInTest, GooglePollAnswers) {
  const struct {
    const char* name;
    int status;
    Json answer;
    std::string result;  // answer JSON, or the error text
    std::optional<std::string> sid;
  } cases[] = {
      {"pending", 200, {{"pending", true}}, R"({"pending":true})", std::nullopt},
      {"sid", 200, {{"sid", "abc"}}, R"({"signedIn":true})", "abc"},
      {"expired",
       200,
       {{"error", "expired"}},
       "Google sign-in timed out or was cancelled, try again",
       std::nullopt},
      {"Expired", 200, {{"error", "Expired"}}, "Expired", std::nullopt},
      {"error wins over sid", 200, {{"error", "denied"}, {"sid", "abc"}}, "denied", std::nullopt},
      {"sid a number", 200, {{"sid", 5}}, R"({"pending":true})", std::nullopt},
      {"error a number", 200, {{"error", 5}, {"sid", "n"}}, R"({"signedIn":true})", "n"},
      {"null", 200, Json(nullptr), R"({"pending":true})", std::nullopt},
      {"array", 200, Json::array({"sid"}), R"({"pending":true})", std::nullopt},
      {"expired with 400", 400, {{"error", "expired"}}, "expired", std::nullopt},
      {"empty sid", 200, {{"sid", ""}}, "bad response", std::nullopt},
      {"sid with line break", 200, {{"sid", "a\r\nX-Evil: 1"}}, "bad response", std::nullopt},
      {"sid with ;", 200, {{"sid", "a; other=1"}}, "bad response", std::nullopt},
  };
  for (const auto& c : cases) {
    // Clearing the session first lets each case show whether it stored one.
    state_.session.assume(std::nullopt);
    standin_->answer("/api/auth/google/poll", c.status, c.answer);
    auto answer = mv::sync_wait(google_poll(state_, "p1"));
    EXPECT_EQ(answer.ok() ? answer->dump() : answer.error(), c.result) << c.name;
    EXPECT_EQ(session(), c.sid) << c.name;
  }
  // A 204 without a body is still pending.
  standin_->script({{"path", "/api/auth/google/poll"}, {"fault", {{"status", 204}}}});
  EXPECT_EQ(mv::sync_wait(google_poll(state_, "p1"))->dump(), R"({"pending":true})");
}

TEST_F(SignInTest, PollIdIsCheckedBeforeSending) {
  // A dot, a blank, a non-ASCII byte, "&" or a newline fails is_poll_id, and nothing is sent.
  for (const char* id : {"a.b", "a b", "\xc3\xa9", "a&b=c", "a\n"}) {
    EXPECT_EQ(mv::sync_wait(google_poll(state_, id)).error(), "bad poll id") << id;
  }
  EXPECT_TRUE(standin_->log().empty());
  // The stand-in knows no such sign-in.
  EXPECT_EQ(mv::sync_wait(google_poll(state_, "")).error(),
            "Google sign-in timed out or was cancelled, try again");
  // The empty id passes the check and is sent as a bare "id=".
  EXPECT_EQ(only_request("/api/auth/google/poll")["query"], "id=");
}

}  // namespace
}  // namespace mv
