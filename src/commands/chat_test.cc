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
  // The reply holds the last turn's text after "> ", which shows its UTF-8 bytes arrived
  // unchanged.
  EXPECT_NE((*reply)["text"].get<std::string>().find("> Mit \xc3\xbc"), std::string::npos);

  const Json sent = only_request("/api/chat");
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(body_of(sent), Json({{"messages", history}}));
  EXPECT_EQ(testing::header_values(sent, "content-type"),
            std::vector<std::string>{"application/json"});
  EXPECT_EQ(cookies(sent), std::vector<std::string>{std::string("sid=") + kDevSid});
}

TEST_F(ChatTest, MessagesArePassedOnWithoutInspection) {
  // Null, a string, a number and an empty object are all sent as given, so chat does not require
  // an array.
  for (const Json& messages : {Json(nullptr), Json("text"), Json(3), Json::object()}) {
    standin_->reset();
    standin_->answer("/api/chat", 200, {{"text", "ok"}});
    ASSERT_TRUE(mv::sync_wait(chat(state_, messages)).ok()) << messages.dump();
    // The raw body must equal the library's own dump of the wrapper, byte for byte.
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
  // Turns of 4096 bytes are added until their content reaches 10 << 20 = 10485760 bytes, which
  // takes 2560 turns alternating user and assistant.
  for (int i = 0; bytes < (10u << 20); ++i) {
    std::string content(4096, static_cast<char>('a' + i % 26));
    bytes += content.size();
    history.push_back(turn(i % 2 ? "assistant" : "user", std::move(content)));
  }
  auto reply = mv::sync_wait(chat(state_, history));
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Only the lengths are compared, and equal lengths show that no part of the body was cut.
  EXPECT_EQ(only_request("/api/chat")["body"].get<std::string>().size(),
            dump_json({{"messages", history}}).size());
}

}  // namespace
}  // namespace mv
