#include "commands/chat.h"

#include <gtest/gtest.h>

#include <string>

#include "base/task_sync.h"
#include "support/command_test_fixture.h"

namespace mv {
namespace {

using testing::kDevSid;

using ChatTest = testing::CommandTest;

Json turn(const char* role, std::string content) {
  return {{"role", role}, {"content", std::move(content)}};
}

TEST_F(ChatTest, ChatSendsTheHistoryAndAnswersTheReply) {
  sign_in_as_dev();
  const Json history =
      Json::array({turn("user", "Plan my week"), turn("assistant", "Sure."),
                   turn("user", "Mit \xc3\xbc und \xe2\x80\xae bidi,\ttab and \x01 control")});
  auto reply = mv::sync_wait(chat(state_, history));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_NE((*reply)["text"].get<std::string>().find("> Mit \xc3\xbc"), std::string::npos);

  const Json sent = only_request("/api/chat");
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(body_of(sent), Json({{"messages", history}}));
  EXPECT_EQ(testing::header_values(sent, "content-type"),
            std::vector<std::string>{"application/json"});
  EXPECT_EQ(cookies(sent), std::vector<std::string>{std::string("sid=") + kDevSid});
}

TEST_F(ChatTest, MessagesArePassedOnWithoutInspection) {
  for (const Json& messages : {Json(nullptr), Json("text"), Json(3), Json::object()}) {
    standin_->reset();
    standin_->answer("/api/chat", 200, {{"text", "ok"}});
    ASSERT_TRUE(mv::sync_wait(chat(state_, messages)).ok()) << messages.dump();
    EXPECT_EQ(only_request("/api/chat")["body"], dump_json({{"messages", messages}}));
  }
}

TEST_F(ChatTest, ErrorMemberOnSuccessIsAnAnswerAndOnFailureTheText) {
  standin_->answer("/api/chat", 200, {{"error", "quota used up"}});
  EXPECT_EQ(mv::sync_wait(chat(state_, Json::array()))->dump(), R"({"error":"quota used up"})");
  standin_->answer("/api/chat", 502, {{"error", "model unavailable"}});
  EXPECT_EQ(mv::sync_wait(chat(state_, Json::array())).error(), "model unavailable");
}

TEST_F(ChatTest, LargeHistoryArrivesWhole) {
  sign_in_as_dev();
  Json history = Json::array();
  std::size_t bytes = 0;
  for (int i = 0; bytes < (10u << 20); ++i) {
    std::string content(4096, static_cast<char>('a' + i % 26));
    bytes += content.size();
    history.push_back(turn(i % 2 ? "assistant" : "user", std::move(content)));
  }
  auto reply = mv::sync_wait(chat(state_, history));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(only_request("/api/chat")["body"].get<std::string>().size(),
            dump_json({{"messages", history}}).size());
}

TEST_F(ChatTest, ApprovalsStatusBecomesOneQueryValue) {
  sign_in_as_dev();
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

TEST_F(ChatTest, DecideChangesTheApproval) {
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
  EXPECT_EQ(mv::sync_wait(decide(state_, first, false)).error(), "Already approved");

  const Json posts = standin_->requests_to("/api/approvals/" + first + "/approve");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["method"], "POST");
  EXPECT_EQ(posts[0]["body"], "{}");
  EXPECT_EQ(standin_->requests_to("/api/approvals/" + second + "/reject").size(), 1u);
}

TEST_F(ChatTest, DecideIdRule) {
  sign_in_as_dev();
  for (std::string id :
       {"a_b", "a.b", "..", "a/b", "a b", "a\tb", "a\xe2\x80\xae", "a%2F", "a?x=1", "a#b"}) {
    EXPECT_EQ(mv::sync_wait(decide(state_, id, true)).error(), "bad id") << id;
  }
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

TEST_F(ChatTest, MeAndHealth) {
  sign_in_as_dev();
  auto account = mv::sync_wait(me(state_));
  ASSERT_TRUE(account.ok()) << account.error();
  EXPECT_EQ((*account)["user"]["email"], "dev@dev.test");
  auto info = mv::sync_wait(health(state_));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_TRUE((*info)["provider"].is_string());
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/me", "/api/health"}));
}

TEST_F(ChatTest, SignedOutMeSendsNoCookieAndEndsTheSession) {
  auto account = mv::sync_wait(me(state_));
  EXPECT_EQ(account.ok() ? "" : account.error(),
            "AUTH_REQUIRED: Your session expired. Sign in again.");
  EXPECT_TRUE(cookies(only_request("/api/me")).empty());

  state_.current_session.set("stale");
  EXPECT_FALSE(mv::sync_wait(approvals(state_, std::nullopt)).ok());
  EXPECT_EQ(session(), std::nullopt);
}

}  // namespace
}  // namespace mv
