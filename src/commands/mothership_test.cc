/*
 * Checks that mothership picks the method from the body and passes bodies and answers unchanged.
 * It also checks that every path not listed byte for byte is refused before any request is made.
 */
#include "commands/mothership.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/task_sync.h"
#include "support/command_test_fixture.h"

namespace mv {
namespace {

using MothershipTest = testing::CommandTest;

TEST_F(MothershipTest, MethodFollowsTheBodyAndBothPassUnchanged) {
  sign_in_as_dev();
  struct Case {
    std::string path;
    std::optional<Json> body;
    std::string method;
    std::string logged_path;
    std::string query;
    std::string sent;  // the request body as sent
  };
  const Json events = Json::array({Json{{"feature", "app_open"}, {"ts", 1}}});
  // A null Json() counts as no body, while {} is sent as a POST. The update paths are logged with
  // their query split off into query.
  const std::vector<Case> cases = {
      {"/api/config", std::nullopt, "GET", "/mothership/api/config", "", ""},
      {"/api/config", Json(), "GET", "/mothership/api/config", "", ""},
      {"/api/config", Json::object(), "POST", "/mothership/api/config", "", "{}"},
      {"/api/telemetry/events", events, "POST", "/mothership/api/telemetry/events", "",
       events.dump()},
      {"/api/telemetry/heartbeat", Json{{"installId", "x"}}, "POST",
       "/mothership/api/telemetry/heartbeat", "", R"({"installId":"x"})"},
      {"/api/update/latest?platform=windows", std::nullopt, "GET", "/mothership/api/update/latest",
       "platform=windows", ""},
      {"/api/update/latest?platform=linux", std::nullopt, "GET", "/mothership/api/update/latest",
       "platform=linux", ""},
  };
  for (const Case& c : cases) {
    standin_->reset();
    (void)mv::sync_wait(mothership(state_, c.path, c.body));
    const Json r = only_request(c.logged_path);
    EXPECT_EQ(r["method"], c.method) << c.path;
    EXPECT_EQ(r["query"], c.query) << c.path;
    EXPECT_EQ(r["body"], c.sent) << c.path;
    EXPECT_EQ(cookies(r), std::vector<std::string>{std::string("sid=") + testing::kDevSid})
        << c.path;
  }
}

TEST_F(MothershipTest, AnswersPassThrough) {
  auto config = mv::sync_wait(mothership(state_, "/api/config", std::nullopt));
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->dump(), R"({"flags":{"telemetry":true}})");

  // A 200 with no body becomes a null answer, not an error.
  standin_->script(Json{{"path", "/mothership/api/config"}, {"fault", {{"status", 200}}}});
  auto empty = mv::sync_wait(mothership(state_, "/api/config", std::nullopt));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->is_null());

  // On a 503, the error member of the JSON body becomes the error text.
  standin_->script(Json{{"path", "/mothership/api/telemetry/heartbeat"},
                        {"fault", {{"status", 503}, {"json", {{"error", "Try later"}}}}}});
  EXPECT_EQ(mv::sync_wait(mothership(state_, "/api/telemetry/heartbeat", Json::object())).error(),
            "Try later");
}

TEST_F(MothershipTest, OnlyTheExactPathsAreRelayed) {
  // These are near misses: a trailing slash, a different case, an extra or missing query, a
  // missing leading slash, a blank or newline, a prefix of a real path, and a dot segment. Each
  // one is refused both with and without a body.
  for (const char* path :
       {"/api/config/", "/API/CONFIG", "/api/config?x=1", "api/config", "", " /api/config",
        "/api/config\n", "/api/update/latest", "/api/update/latest?platform=Linux",
        "/api/telemetry", "/../api/config"}) {
    EXPECT_EQ(mv::sync_wait(mothership(state_, path, std::nullopt)).error(), "path not allowed")
        << path;
    EXPECT_EQ(mv::sync_wait(mothership(state_, path, Json::object())).error(), "path not allowed")
        << path;
  }
  // The trailing NUL makes the path 12 bytes against the entry's 11, so the size check alone
  // refuses it.
  EXPECT_EQ(
      mv::sync_wait(mothership(state_, std::string("/api/config\0", 12), std::nullopt)).error(),
      "path not allowed");
  // No refused path produced any request.
  EXPECT_TRUE(standin_->log().empty());
}

}  // namespace
}  // namespace mv
