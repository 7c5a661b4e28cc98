/*
 * Tests how the approvals commands form their requests: the encoding of the status query, the
 * approve and reject paths and bodies, and which ids decide refuses before sending.
 */
#include "commands/approvals.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/task_sync.h"
#include "support/command_test_fixture.h"

namespace mv {
namespace {

using ApprovalsTest = testing::CommandTest;

TEST_F(ApprovalsTest, ApprovalsStatusBecomesOneQueryValue) {
  sign_in_as_dev();
  // No status sends no query, and an empty status still sends the key. Bytes outside the
  // unreserved set, UTF-8 included, become upper-case percent escapes.
  const struct {
    std::optional<std::string> status;
    const char* query;
  } cases[] = {
      {std::nullopt, ""},
      {"pending", "status=pending"},
      {"", "status="},
      {"a b&c", "status=a%20b%26c"},
      {"\xc3\xa9#x", "status=%C3%A9%23x"},
  };
  for (const auto& c : cases) {
    standin_->reset();
    ASSERT_TRUE(mv::sync_wait(approvals(state_, c.status)).ok());
    EXPECT_EQ(only_request("/api/approvals")["query"], c.query);
  }
}

TEST_F(ApprovalsTest, DecideChangesTheApproval) {
  sign_in_as_dev();
  auto pending = mv::sync_wait(approvals(state_, "pending"));
  ASSERT_TRUE(pending.ok()) << pending.error();
  ASSERT_EQ(pending->size(), 2u);
  const auto first = (*pending)[0]["id"].get<std::string>();
  const auto second = (*pending)[1]["id"].get<std::string>();

  auto approved = mv::sync_wait(decide(state_, first, true));
  ASSERT_TRUE(approved.ok()) << approved.error();
  EXPECT_EQ((*approved)["approval"]["status"], "approved");
  ASSERT_TRUE(mv::sync_wait(decide(state_, second, false)).ok());
  EXPECT_EQ(mv::sync_wait(approvals(state_, "pending"))->dump(), "[]");
  // Deciding an approval a second time is refused by the service, and its message becomes the
  // command's error.
  EXPECT_EQ(mv::sync_wait(decide(state_, first, false)).error(), "Already approved");

  const Json posts = standin_->requests_to("/api/approvals/" + first + "/approve");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["method"], "POST");
  EXPECT_EQ(posts[0]["body"], "{}");
  EXPECT_EQ(standin_->requests_to("/api/approvals/" + second + "/reject").size(), 1u);
}

TEST_F(ApprovalsTest, DecideIdRule) {
  sign_in_as_dev();
  // Each id holds a byte outside letters, digits and "-": a separator, white space, non-ASCII
  // bytes, a percent escape, or a query or fragment mark.
  for (std::string id :
       {"a_b", "a.b", "..", "a/b", "a b", "a\tb", "a\xe2\x80\xae", "a%2F", "a?x=1", "a#b"}) {
    EXPECT_EQ(mv::sync_wait(decide(state_, id, true)).error(), "bad id") << id;
  }
  // An embedded NUL is refused, not read as the end of the id.
  EXPECT_EQ(mv::sync_wait(decide(state_, std::string("a\0b", 3), true)).error(), "bad id");
  EXPECT_TRUE(standin_->log().empty());

  const struct {
    std::string id;
    bool approve;
    const char* path;
  } sent[] = {
      {"ab-12", true, "/api/approvals/ab-12/approve"},
      {"ab-12", false, "/api/approvals/ab-12/reject"},
      {"", true, "/api/approvals//approve"},
      {"caf\xc3\xa9", true, "/api/approvals/caf%C3%A9/approve"},
      {"\xd9\xa3\xd9\xa4", false, "/api/approvals/%D9%A3%D9%A4/reject"},
  };
  for (const auto& c : sent) {
    standin_->reset();
    // Unknown ids: the service's refusal is the command's error.
    EXPECT_FALSE(mv::sync_wait(decide(state_, c.id, c.approve)).ok());
    EXPECT_EQ(paths(), std::vector<std::string>{c.path}) << c.id;
  }
}

}  // namespace
}  // namespace mv
