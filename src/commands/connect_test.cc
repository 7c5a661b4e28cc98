/*
 * Tests the connect commands against the scripted service standin_ through the CommandTest
 * fixture. SetUp scripts the connect host and the poll count, resets standin_ and signs in. The
 * tests check that answers pass through, that key rules refuse before anything is sent, and that
 * redirect links are filtered. They also check that only accepted links enter allowed_links, and
 * that sign_out empties the set and service failures pass unchanged.
 */
#include "commands/connect.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/task_sync.h"
#include "commands/sign_in.h"
#include "config/fixed_addresses.h"
#include "support/command_test_fixture.h"

namespace mv {
namespace {

// The only origin whose pages pass; the variants with http, another port, user info, a subdomain
// or a trailing space are refused below.
const std::string kRoot = "https://" + std::string(kConnectHost);

class ConnectTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // Scripts the service: the host for its redirect links, and two status polls before an app
    // counts as connected, which the last test relies on.
    ASSERT_TRUE(
        standin_
            ->fetch("POST", "/__connect",
                    Json{{"host", std::string(kConnectHost)}, {"pollsUntilConnected", 2}}.dump())
            .ok());
    standin_->reset();
    sign_in_as_dev();
  }
  // A copy of the allowed links, so tests can compare whole sets.
  std::set<std::string> allowed() const { return state_.allowed_links.all(); }
};

TEST_F(ConnectTest, GroupsStatusAndDisconnectPassTheServiceAnswer) {
  auto groups = mv::sync_wait(connect_groups(state_));
  ASSERT_TRUE(groups.ok()) << groups.error();
  EXPECT_EQ((*groups)["configured"], true);
  EXPECT_EQ((*groups)["groups"][0]["apps"][0]["toolkit"], "gmail");

  auto status = mv::sync_wait(connect_status(state_));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["apps"]["gmail"]["connected"], false);
  // The status query is sent exactly as written.
  EXPECT_EQ(only_request("/api/connect/status")["query"], "all=1");

  auto gone = mv::sync_wait(disconnect(state_, "gmail"));
  ASSERT_TRUE(gone.ok()) << gone.error();
  // disconnect hands back the service's body as it came.
  EXPECT_EQ(gone->dump(), R"({"ok":true})");
  const Json request = only_request("/api/connect/disconnect");
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["body"], R"({"toolkit":"gmail"})");
  // GET requests carry an empty body.
  for (const char* path : {"/api/connect/groups", "/api/connect/status"}) {
    const Json get = only_request(path);
    EXPECT_EQ(get["method"], "GET");
    EXPECT_EQ(get["body"], "");
  }
}

TEST_F(ConnectTest, RulesRefuseBeforeSending) {
  struct RuleCase {
    const char* text;
    bool toolkit_ok;
    bool group_ok;
  };
  // The empty text passes both rules because no byte is checked. '_' passes only the toolkit rule.
  // Non-ASCII bytes fail because each byte is tested alone.
  const RuleCase cases[] = {
      {"gmail", true, true}, {"", true, true},      {"a-b", true, true},
      {"a_b", true, false},  {"a b", false, false}, {"caf\xc3\xa9", false, false},
      {"a/b", false, false}, {"a.b", false, false}, {"\xd9\xa3", false, false},
  };
  for (const RuleCase& c : cases) {
    // Each case starts from fresh recorded requests, so paths() shows only its own calls.
    standin_->reset();
    auto start = mv::sync_wait(connect_start(state_, c.text));
    auto gone = mv::sync_wait(disconnect(state_, c.text));
    auto batch = mv::sync_wait(connect_batch(state_, c.text));
    if (!c.toolkit_ok) {
      EXPECT_EQ(start.error(), "bad app") << c.text;
      EXPECT_EQ(gone.error(), "bad app") << c.text;
    }
    if (!c.group_ok) {
      EXPECT_EQ(batch.error(), "bad package") << c.text;
    }
    // A refused key must leave no request: only commands whose rule passed reach the service, in
    // call order.
    std::vector<std::string> want;
    if (c.toolkit_ok) want = {"/api/connect/start", "/api/connect/disconnect"};
    if (c.group_ok) want.push_back("/api/connect/start-batch");
    EXPECT_EQ(paths(), want) << c.text;
    // Accepted keys go into the JSON body unchanged.
    for (const char* path : {"/api/connect/start", "/api/connect/disconnect"})
      for (const Json& r : standin_->requests_to(path))
        EXPECT_EQ(body_of(r), (Json{{"toolkit", c.text}})) << c.text;
    for (const Json& r : standin_->requests_to("/api/connect/start-batch"))
      EXPECT_EQ(body_of(r), (Json{{"group", c.text}})) << c.text;
  }
}

TEST_F(ConnectTest, StartOpensOnlyPagesThatPassTheRule) {
  auto started = mv::sync_wait(connect_start(state_, "gmail"));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->dump(), R"({"ok":true,"toolkit":"gmail"})");
  const std::string link = kRoot + "/link/gmail?state=gmail-1";
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{link});

  // Each answer is refused for one reason: no member, a number, null, an array instead of an
  // object, another host, http, port 8443, user info, or a trailing space.
  const Json refused_answers[] = {
      Json::object(),
      Json{{"redirectUrl", 42}},
      Json{{"redirectUrl", nullptr}},
      Json::array({Json{{"redirectUrl", link}}}),
      Json{{"redirectUrl", "https://evil.test/x"}},
      Json{{"redirectUrl", "http://" + std::string(kConnectHost) + "/x"}},
      Json{{"redirectUrl", kRoot + ":8443/x"}},
      Json{{"redirectUrl", "https://u@" + std::string(kConnectHost) + "/x"}},
      Json{{"redirectUrl", kRoot + "/x "}},
  };
  for (const Json& answer : refused_answers) {
    standin_->answer("/api/connect/start", 200, answer);
    EXPECT_EQ(mv::sync_wait(connect_start(state_, "gmail")).error(),
              "Could not start the connection.")
        << answer.dump();
  }
  // For a 400 status, the service's "error" text becomes the result's error.
  standin_->answer("/api/connect/start", 400, Json{{"error", "Unknown app"}});
  EXPECT_EQ(mv::sync_wait(connect_start(state_, "gmail")).error(), "Unknown app");

  // Only the one accepted page was opened and allowed.
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{link});
  // Refused pages were never added to the set.
  EXPECT_EQ(allowed(), std::set<std::string>{link});
}

TEST_F(ConnectTest, BatchKeepsOnlyAcceptedLinksAndSignOutForgetsThem) {
  auto batch = mv::sync_wait(connect_batch(state_, "risky"));
  ASSERT_TRUE(batch.ok()) << batch.error();
  const std::string notion = kRoot + "/link/notion?state=notion-1";
  EXPECT_EQ(
      (*batch)["links"],
      Json::array({Json{{"toolkit", "notion"}, {"label", "Notion"}, {"redirectUrl", notion}}}));
  EXPECT_EQ((*batch)["failed"], Json::array({Json{{"toolkit", "failapp"}, {"label", "Fail app"}}}));
  // Two of the service's three links are refused. The "failed" list passes untouched.
  EXPECT_EQ((*batch)["refused"], 2);
  EXPECT_EQ(allowed(), std::set<std::string>{notion});

  // Scripted answers: every malformed entry goes, kept ones keep order and members.
  const std::string upper = "HTTPS://" + std::string("CONNECT.MARROWVALE.AI") + ":443/z";
  // Trace: 42 and the bare string are not objects; a has no URL; b's URL is an array; c is a
  // subdomain. d (upper-case scheme and host, explicit :443) and e are kept, so refused is 7 - 2 =
  // 5.
  const Json links = Json::array({
      42,
      Json{{"toolkit", "a"}},
      Json{{"toolkit", "b"}, {"redirectUrl", Json::array()}},
      Json{{"toolkit", "c"}, {"redirectUrl", "https://x." + std::string(kConnectHost) + "/"}},
      Json{{"toolkit", "d"}, {"redirectUrl", upper}, {"extra", 1}},
      "https://evil.test/",
      Json{{"toolkit", "e"}, {"redirectUrl", notion}},
  });
  standin_->answer("/api/connect/start-batch", 200,
                   Json{{"links", links}, {"failed", "kept as is"}, {"more", {1, 2}}});
  auto scripted = mv::sync_wait(connect_batch(state_, "x"));
  ASSERT_TRUE(scripted.ok()) << scripted.error();
  EXPECT_EQ(*scripted, (Json{{"links", Json::array({links[4], links[6]})},
                             {"failed", "kept as is"},
                             {"more", {1, 2}},
                             {"refused", 5}}));
  // The set accumulates across calls: notion from the first batch plus upper.
  EXPECT_EQ(allowed(), (std::set<std::string>{notion, upper}));

  // Answers without an array of links pass unchanged.
  const Json unchanged[] = {Json{{"failed", Json::array()}}, Json{{"links", Json::object()}},
                            Json::array({1}), Json("text")};
  for (const Json& answer : unchanged) {
    standin_->answer("/api/connect/start-batch", 200, answer);
    auto got = mv::sync_wait(connect_batch(state_, "x"));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, answer);
  }

  // upper was stored as it was accepted, so the exact string opens.
  ASSERT_TRUE(open_link(state_, upper).ok());
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{upper});
  EXPECT_EQ(open_link(state_, "https://evil.test/").error(),
            "That link is not available any more. Start again.");

  // sign_out empties the set; links allowed before it no longer open, and nothing more is opened.
  sign_out(state_);
  EXPECT_TRUE(allowed().empty());
  for (const std::string& link : {notion, upper})
    EXPECT_EQ(open_link(state_, link).error(), "That link is not available any more. Start again.");
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{upper});
}

TEST_F(ConnectTest, ServiceFailuresPassUnchanged) {
  // An unknown session turns into AUTH_REQUIRED and is dropped from the state.
  state_.session.assume(std::string("not-a-session"));
  EXPECT_EQ(mv::sync_wait(connect_groups(state_)).error(),
            "AUTH_REQUIRED: Your session expired. Sign in again.");
  EXPECT_FALSE(session().has_value());
  sign_in_as_dev();
  standin_->answer("/api/connect/start-batch", 400, Json{{"error", "Unknown package"}});
  EXPECT_EQ(mv::sync_wait(connect_batch(state_, "nope")).error(), "Unknown package");
  standin_->answer("/api/connect/status", 503, Json::object());
  // A 503 with no "error" member falls back to the status text.
  EXPECT_EQ(mv::sync_wait(connect_status(state_)).error(), "HTTP 503");
  EXPECT_TRUE(allowed().empty());
}

TEST_F(ConnectTest, StatusTurnsConnectedAfterTheScriptedPolls) {
  // With two scripted polls, the first status after start still reports false and the second
  // reports true.
  ASSERT_TRUE(mv::sync_wait(connect_start(state_, "slack")).ok());
  EXPECT_EQ((*mv::sync_wait(connect_status(state_)))["apps"]["slack"]["connected"], false);
  EXPECT_EQ((*mv::sync_wait(connect_status(state_)))["apps"]["slack"]["connected"], true);
  EXPECT_EQ((*mv::sync_wait(connect_groups(state_)))["groups"][0]["connected"], 1);
}

}  // namespace
}  // namespace mv
