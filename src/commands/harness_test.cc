#include "commands/harness.h"

#include <gtest/gtest.h>

#include "base/task_sync.h"
#include "config/fixed_addresses.h"
#include "support/command_test_fixture.h"

namespace mv {
namespace {

using testing::CommandTest;

// The get, cancel and decide cases succeed with this id, so check_task_id accepts it. Appending
// one more character makes cancel fail.
const std::string kId = "0A1B2C3D-4E5F-6a7b-8c9d-0e1f2a3b4c5d";

class HarnessTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    sign_in_as_dev();
    ASSERT_TRUE(
        standin_->fetch("POST", "/__harness/run", Json({{"id", kId}, {"state", "running"}}).dump())
            .ok());
    mark_ = standin_->log().size();
  }
  // The requests that arrived since the last mark.
  Json sent() {
    // Each call returns only the log entries past mark_ and moves mark_ to the end, so two calls
    // in a row give an empty second answer.
    Json all = standin_->log();
    Json out = Json::array();
    for (std::size_t i = mark_; i < all.size(); ++i) out.push_back(all[i]);
    mark_ = all.size();
    return out;
  }
  std::size_t mark_ = 0;
};

TEST_F(HarnessTest, EachOperationSendsItsOwnRequest) {
  const Json start = {{"workspaceId", "w"}, {"input", "hi"}};
  const Json decide = {{"id", kId}, {"actionId", "a"}, {"approve", true}};
  const struct {
    std::string op;
    std::optional<Json> payload;
    std::string method;  // empty: nothing sent
    std::string path;
    std::optional<Json> body;  // sent body; none for a GET
    std::string error;         // empty: success
  } cases[] = {
      {"status", Json{{"id", "../../x"}}, "GET", "/api/harness/status", std::nullopt, ""},
      {"start", start, "POST", "/api/harness/runs", start, "Choose a workspace first"},
      {"get", Json{{"id", kId}}, "GET", "/api/harness/runs/" + kId, std::nullopt, ""},
      {"get", std::nullopt, "", "", std::nullopt, "Invalid task identifier"},
      {"get", Json(nullptr), "", "", std::nullopt, "Invalid task identifier"},
      {"get", Json{{"id", 7}}, "", "", std::nullopt, "Invalid task identifier"},
      {"decide", decide, "POST", "/api/harness/runs/" + kId + "/decide", decide,
       "That action is not pending"},
      {"decide", Json{{"id", "x"}}, "", "", std::nullopt, "Invalid task identifier"},
      {"cancel", Json{{"id", kId}}, "POST", "/api/harness/runs/" + kId + "/cancel",
       Json{{"id", kId}}, ""},
      {"cancel", Json{{"id", kId + "0"}}, "", "", std::nullopt, "Invalid task identifier"},
      {"cloud_create", Json{{"kind", "cloud"}, {"name", "n"}}, "POST", "/api/harness/workspaces",
       Json{{"kind", "cloud"}, {"name", "n"}}, ""},
      {"cloud_create", Json{{"kind", "windows"}}, "", "", std::nullopt,
       "Choose Windows folders with the native picker"},
      {"cloud_create", Json{{"kind", "Cloud"}}, "", "", std::nullopt,
       "Choose Windows folders with the native picker"},
      {"cloud_create", Json{{"kind", Json::array({"cloud"})}}, "", "", std::nullopt,
       "Choose Windows folders with the native picker"},
      {"cloud_create", Json::object(), "", "", std::nullopt,
       "Choose Windows folders with the native picker"},
      {"cloud_create", std::nullopt, "", "", std::nullopt,
       "Choose Windows folders with the native picker"},
      {"zapier_connect", Json{{"token", "t"}}, "POST", "/api/harness/zapier/connect",
       Json{{"token", "t"}}, ""},
      {"zapier_disconnect", std::nullopt, "POST", "/api/harness/zapier/disconnect", Json::object(),
       ""},
      {"zapier_disconnect", Json(nullptr), "POST", "/api/harness/zapier/disconnect", Json::object(),
       ""},
      // Any JSON type is relayed as the body.
      {"zapier_connect", Json::array({1, "x"}), "POST", "/api/harness/zapier/connect",
       Json::array({1, "x"}), "Paste your Zapier MCP token"},
      {"zapier_connect", Json("text"), "POST", "/api/harness/zapier/connect", Json("text"),
       "Paste your Zapier MCP token"},
      {"Status", std::nullopt, "", "", std::nullopt, "Unsupported harness operation"},
      {"GET", std::nullopt, "", "", std::nullopt, "Unsupported harness operation"},
      {"", std::nullopt, "", "", std::nullopt, "Unsupported harness operation"},
      {"runs/" + kId, std::nullopt, "", "", std::nullopt, "Unsupported harness operation"},
  };
  // The discarded sent() at the top of each pass drops anything earlier, so the log read after the
  // call holds only this case's requests.
  for (const auto& c : cases) {
    (void)sent();
    auto r = mv::sync_wait(harness_request(state_, c.op, c.payload));
    const std::string what = c.op + " " + (c.payload ? c.payload->dump() : "absent");
    // For an expected error, a wrong success shows up in the failure as its JSON text rather than
    // as an empty error.
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << what << ": " << r.error();
    else
      EXPECT_EQ(r.ok() ? r->dump() : r.error(), c.error) << what;
    Json log = sent();
    if (c.method.empty()) {
      EXPECT_TRUE(log.empty()) << what << ": " << log.dump();
      continue;
    }
    ASSERT_EQ(log.size(), 1u) << what << ": " << log.dump();
    EXPECT_EQ(log[0]["method"], c.method) << what;
    EXPECT_EQ(log[0]["path"], c.path) << what;
    // The body is compared with the text dump_json makes of the expected value. A GET logs an
    // empty body.
    if (c.body)
      EXPECT_EQ(log[0]["body"], dump_json(*c.body)) << what;
    else
      EXPECT_EQ(log[0]["body"], "") << what;
    EXPECT_EQ(cookies(log[0]), std::vector<std::string>{std::string("sid=") + testing::kDevSid});
  }
  // zapier_open is not in the table, so no case may have reached the browser.
  EXPECT_TRUE(desktop_->opened().empty());
}

TEST_F(HarnessTest, AnswersAreTheServicesUnchanged) {
  standin_->answer("/api/harness/runs/" + kId, 200,
                   {{"state", "x"}, {"z", {1, 2}}, {"a", nullptr}});
  EXPECT_EQ(mv::sync_wait(harness_request(state_, "get", Json{{"id", kId}}))->dump(),
            R"({"a":null,"state":"x","z":[1,2]})");
  // A non-JSON 502 body gives only the status text.
  standin_->answer("/api/harness/status", 502, Json("<html>"));
  EXPECT_EQ(mv::sync_wait(harness_request(state_, "status", std::nullopt)).error(), "HTTP 502");
  // A 401 becomes the AUTH_REQUIRED text, and the stored session is dropped.
  standin_->answer("/api/harness/status", 401, Json::object());
  EXPECT_EQ(mv::sync_wait(harness_request(state_, "status", std::nullopt)).error(),
            "AUTH_REQUIRED: Your session expired. Sign in again.");
  EXPECT_FALSE(session().has_value());
}

TEST_F(HarnessTest, CancelRaisesTheStopFlagBeforeAnythingCanFail) {
  // The payloads are a valid id, an invalid id and no payload. The flag is raised in all three
  // cases, though only the first can send a request.
  const std::optional<Json> payloads[] = {Json{{"id", kId}}, Json{{"id", "bad"}}, std::nullopt};
  for (const auto& p : payloads) {
    state_.local_runs.clear_stop();
    (void)mv::sync_wait(harness_request(state_, "cancel", p));
    EXPECT_TRUE(state_.local_runs.stop_raised()) << (p ? p->dump() : "absent");
  }
  state_.local_runs.clear_stop();
  // Port 1 on loopback serves as a closed port, so the cancel request fails in transport while the
  // flag must still be up.
  state_.base_url = "http://127.0.0.1:1";
  auto r = mv::sync_wait(harness_request(state_, "cancel", Json{{"id", kId}}));
  // The first 15 characters are exactly "Network error: ". An unexpected success is turned into
  // "sent" so that it fails visibly.
  EXPECT_EQ(r.ok() ? "sent" : r.error().substr(0, 15), "Network error: ");
  EXPECT_TRUE(state_.local_runs.stop_raised());
  // No other operation touches it.
  state_.local_runs.clear_stop();
  (void)mv::sync_wait(harness_request(state_, "get", Json{{"id", kId}}));
  (void)mv::sync_wait(harness_request(state_, "decide", Json{{"id", "bad"}}));
  EXPECT_FALSE(state_.local_runs.stop_raised());
}

TEST_F(HarnessTest, ZapierOpenOpensTheConnectionPageWithoutAskingTheService) {
  // The url in the payload is ignored. Only kAutomationConnectPage is opened, and the answer is
  // {"ok":true}.
  auto r =
      mv::sync_wait(harness_request(state_, "zapier_open", Json{{"url", "https://evil.example"}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"ok":true})");
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{std::string(kAutomationConnectPage)});
  // Once the desktop refuses to open URLs, the refusal text comes back prefixed with "Could not
  // open browser: ".
  desktop_->fail_open_url("no handler");
  EXPECT_EQ(mv::sync_wait(harness_request(state_, "zapier_open", std::nullopt)).error(),
            "Could not open browser: no handler");
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace mv
