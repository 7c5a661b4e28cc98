#include "commands/models.h"

#include <gtest/gtest.h>

#include <string>

#include "base/task_sync.h"
#include "support/command_test_fixture.h"

namespace mv {
namespace {

using ModelsTest = testing::CommandTest;

TEST_F(ModelsTest, ListSelectAndFree) {
  sign_in_as_dev();
  // list ignores the id it is given.
  auto listed = mv::sync_wait(model_request(state_, "list", "ignored"));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE((*listed)["selectedId"].is_null());
  const Json profiles = (*listed)["profiles"];
  ASSERT_FALSE(profiles.empty());
  const auto id = profiles[0]["id"].get<std::string>();

  auto selected = mv::sync_wait(model_request(state_, "select", id));
  ASSERT_TRUE(selected.ok()) << selected.error();
  // After select, the listing reports the chosen profile. After free, selectedId is null again.
  EXPECT_EQ((*mv::sync_wait(model_request(state_, "list", std::nullopt)))["selectedId"], id);
  ASSERT_TRUE(mv::sync_wait(model_request(state_, "free", std::nullopt)).ok());
  EXPECT_TRUE(
      (*mv::sync_wait(model_request(state_, "list", std::nullopt)))["selectedId"].is_null());

  // select and free both POST an empty object, and every list is a GET without a body.
  const Json select = only_request("/api/models/profiles/" + id + "/select");
  EXPECT_EQ(select["method"], "POST");
  EXPECT_EQ(select["body"], "{}");
  const Json free = only_request("/api/models/free/select");
  EXPECT_EQ(free["method"], "POST");
  EXPECT_EQ(free["body"], "{}");
  for (const Json& list : standin_->requests_to("/api/models")) {
    EXPECT_EQ(list["method"], "GET");
    EXPECT_EQ(list["body"], "");
  }
}

TEST_F(ModelsTest, UnknownOperationsAndBadIdsSendNothing) {
  sign_in_as_dev();
  // Operation names must match exactly. A different case, trailing blanks or newlines, and path
  // tricks are all refused.
  for (const char* op : {"List", "select ", "", "setup\n", "list/../free", "delete"}) {
    EXPECT_EQ(mv::sync_wait(model_request(state_, op, std::nullopt)).error(),
              "Model operation not allowed")
        << op;
  }
  // The 35- and 37-byte ids fail on length. Each 36-byte id fails on a byte outside the allowed
  // set: 'g', the two bytes of é, or '/'.
  const std::optional<std::string> bad_ids[] = {
      std::nullopt,
      std::string(35, 'a'),
      std::string(37, 'a'),
      std::string(35, 'a') + "g",
      std::string(34, 'a') + "\xc3\xa9",
      std::string(35, 'a') + "/",
      std::string(33, 'a') + "/..",
  };
  for (const auto& id : bad_ids) {
    EXPECT_EQ(mv::sync_wait(model_request(state_, "select", id)).error(),
              "Invalid model identifier");
  }
  // None of the refusals reached the service.
  EXPECT_TRUE(standin_->log().empty());

  // 36 hyphens pass the rule; the service then refuses the unknown profile.
  EXPECT_EQ(mv::sync_wait(model_request(state_, "select", std::string(36, '-'))).error(),
            "Model profile not found");
  // The all-hyphen select is the only request logged.
  EXPECT_EQ(paths(),
            std::vector<std::string>{"/api/models/profiles/" + std::string(36, '-') + "/select"});
}

TEST_F(ModelsTest, SetupOpensTheBuiltInPageWithoutAskingTheService) {
  // Signed out, and whatever the base URL says.
  state_.base_url = "http://127.0.0.1:1";
  auto answer = mv::sync_wait(model_request(state_, "setup", "not-an-id"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"opened":true})");
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{kPremiumSetupUrl});
  EXPECT_TRUE(standin_->log().empty());
}

TEST_F(ModelsTest, ListWhileSignedOutEndsInAuthRequired) {
  EXPECT_EQ(mv::sync_wait(model_request(state_, "list", std::nullopt)).error(),
            "AUTH_REQUIRED: Your session expired. Sign in again.");
  // While signed out, the list request goes out without any cookie.
  EXPECT_TRUE(cookies(only_request("/api/models")).empty());
}

}  // namespace
}  // namespace mv
