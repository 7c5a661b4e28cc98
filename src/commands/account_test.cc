#include "commands/account.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/task_sync.h"
#include "commands/approvals.h"
#include "support/command_test_fixture.h"

namespace mv {
namespace {

using AccountTest = testing::CommandTest;

TEST_F(AccountTest, MeAndHealth) {
  sign_in_as_dev();
  auto account = mv::sync_wait(me(state_));
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ((*account)["user"]["email"], "dev@dev.test");
  auto info = mv::sync_wait(health(state_));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_TRUE((*info)["provider"].is_string());
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/me", "/api/health"}));
}

TEST_F(AccountTest, SignedOutMeSendsNoCookieAndEndsTheSession) {
  auto account = mv::sync_wait(me(state_));
  EXPECT_EQ(account.ok() ? "" : account.error(),
            "AUTH_REQUIRED: Your session expired. Sign in again.");
  // When signed out, the request goes out with no cookie.
  EXPECT_TRUE(cookies(only_request("/api/me")).empty());

  // The service does not know this session, so the failed approvals call clears it and session()
  // is none afterwards.
  state_.session.assume("stale");
  EXPECT_FALSE(mv::sync_wait(approvals(state_, std::nullopt)).ok());
  EXPECT_EQ(session(), std::nullopt);
}

}  // namespace
}  // namespace mv
