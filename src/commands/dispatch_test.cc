/*
 * Tests the command handler. Names must match exactly. Exceptions from plain and task bodies
 * become fixed error texts. A call starts on the caller's thread only when its argument size is at
 * most 64 KiB. Unknown names are left unanswered. Arguments are read by kind, in table order,
 * before the missing state is noticed. Immediate commands are also run against a built state.
 * DispatchTest::call turns a Reply into a promise and waits at most a minute for it.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "app/app_setup.h"
#include "app/session.h"
#include "base/run_blocking.h"
#include "base/task_sync.h"
#include "platform/thread.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

// All 26 names; the set built from them below must keep every one, which proves there are no
// duplicates.
constexpr const char* kAllCommands[] = {"me",
                                        "chat",
                                        "info",
                                        "health",
                                        "decide",
                                        "verify",
                                        "sign_out",
                                        "platform",
                                        "approvals",
                                        "open_link",
                                        "magic_link",
                                        "disconnect",
                                        "mothership",
                                        "auth_config",
                                        "google_poll",
                                        "google_start",
                                        "check_update",
                                        "model_request",
                                        "connect_start",
                                        "connect_batch",
                                        "connect_groups",
                                        "connect_status",
                                        "install_update",
                                        "workspace_step",
                                        "harness_request",
                                        "workspace_select"};

TEST(CommandNames, MatchExactlyByLengthThenBytes) {
  std::set<std::string> names(std::begin(kAllCommands), std::end(kAllCommands));
  ASSERT_EQ(names.size(), std::size(kAllCommands));
  for (const std::string& name : names) {
    EXPECT_TRUE(is_command_name(name)) << name;
    // Every one-byte change, a byte more or less, and a different case miss.
    std::vector<std::string> near = {name.substr(1), name.substr(0, name.size() - 1),
                                     name + "_",     " " + name,
                                     name + " ",     name + std::string(1, '\0')};
    for (size_t i = 0; i < name.size(); ++i) {
      std::string changed = name;
      // XOR 0x20 flips an ASCII letter's case; '_' (0x5F) becomes 0x7F.
      changed[i] = static_cast<char>(changed[i] ^ 0x20);  // case, or '_' to DEL
      near.push_back(changed);
      // The next byte value, e.g. "me" becomes "ne" and then "mf".
      changed[i] = static_cast<char>(name[i] + 1);
      near.push_back(changed);
    }
    for (const std::string& miss : near) {
      // A near miss that is itself another command name is skipped.
      if (names.count(miss)) continue;
      EXPECT_FALSE(is_command_name(miss)) << miss;
    }
  }
  // Too short, lengths that match no name, a hyphen instead of '_', one byte too many, extra
  // non-ASCII bytes before "info", and an inner space.
  const std::string others[] = {
      "",     "m", "abc", "abcde", "abcdefg", "sign-out", "workspace_selects", "\xe2\x80\x8binfo",
      "me me"};
  for (const std::string& name : others) EXPECT_FALSE(is_command_name(name)) << name;
}

TEST(CommandGuard, ExceptionsBecomeErrorAnswers) {
  // at() on an empty object throws a JSON exception; only the prefix is checked because what()
  // comes from the library.
  auto type_error = run_command_guarded("chat", []() -> Result<Json> {
    return Json(Json(Json::object()).at("messages").get<std::string>());
  });
  ASSERT_FALSE(type_error.ok());
  EXPECT_EQ(type_error.error().rfind("Command `chat` failed: ", 0), 0u) << type_error.error();

  // Allocation failure gets its own text, without a detail.
  auto oom = run_command_guarded("me", []() -> Result<Json> { throw std::bad_alloc(); });
  ASSERT_FALSE(oom.ok());
  EXPECT_EQ(oom.error(), "Command `me` ran out of memory");

  // A throw that is not a std::exception gets the bare "failed" text.
  auto odd = run_command_guarded("me", []() -> Result<Json> { throw 42; });
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error(), "Command `me` failed");
}

// Waits on run_blocking first, so the throw happens after the task has resumed elsewhere; what
// selects which throw.
Task<Result<Json>> throws_after_a_wait(int what) {
  auto wait = run_blocking("Wait", [] { return 0; });
  (void)co_await wait;  // only the hop to the pool matters
  if (what == 0) throw std::bad_alloc();
  if (what == 1) co_return Json(Json(Json::object()).at("messages").get<std::string>());
  throw 42;
}

// A task's throw, even one after a wait, becomes the same error texts.
TEST(CommandGuard, ATaskThrowingAfterAWaitGetsTheSameTexts) {
  EXPECT_EQ(sync_wait(guard_command("me", throws_after_a_wait(0))).error(),
            "Command `me` ran out of memory");
  auto type_error = sync_wait(guard_command("chat", throws_after_a_wait(1)));
  ASSERT_FALSE(type_error.ok());
  EXPECT_EQ(type_error.error().rfind("Command `chat` failed: ", 0), 0u) << type_error.error();
  EXPECT_EQ(sync_wait(guard_command("me", throws_after_a_wait(2))).error(), "Command `me` failed");
}

class DispatchTest : public ::testing::Test {
 protected:
  // The answer of one call; the minute's bound only stops a hang.
  Result<Json> call(const std::string& name, Json args, std::shared_ptr<AppState> state) {
    // Shared, so the reply can still land safely if it arrives after the 60 s bound has already
    // returned.
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    InvokeRequest request{name, std::move(args),
                          Reply([answer](Result<Json> r) { answer->set_value(std::move(r)); })};
    EXPECT_TRUE(dispatch_command(request, {runtime_, std::move(state)})) << name;
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return error("no answer within 60 s");
    return future.get();
  }

  // Worker threads come from platform::start_thread.
  TaskRuntime runtime_{platform::start_thread};
  // Never assigned and always null: commands that read their arguments fine then stop at the "not
  // ready" error.
  const std::shared_ptr<AppState> stateless_;
};

// A task with small arguments runs on the caller's (the main) thread up to
// its first wait, so no worker is woken only to start it; larger ones start
// on a worker, their reading and copying kept off the main thread.
TEST_F(DispatchTest, OnlySmallArgumentsStartOnTheCallersThread) {
  // Sizes 2 and exactly 64 KiB start here; 64 KiB + 1 and SIZE_MAX go to a worker. The limit is
  // inclusive.
  for (std::size_t args_bytes : {std::size_t{2}, std::size_t{64} << 10, (std::size_t{64} << 10) + 1,
                                 std::size_t{SIZE_MAX}}) {
    auto answered_on = std::make_shared<std::promise<std::thread::id>>();
    auto on = answered_on->get_future();
    // Without a state the body answers before it would wait.
    InvokeRequest request{"me", Json::object(), Reply([answered_on](Result<Json>) {
                            answered_on->set_value(std::this_thread::get_id());
                          }),
                          args_bytes};
    ASSERT_TRUE(dispatch_command(request, {runtime_, stateless_}));
    ASSERT_EQ(on.wait_for(std::chrono::seconds(60)), std::future_status::ready) << args_bytes;
    // Answered on this thread exactly when args_bytes <= 65536.
    EXPECT_EQ(on.get() == std::this_thread::get_id(), args_bytes <= (std::size_t{64} << 10))
        << args_bytes;
  }
}

TEST_F(DispatchTest, UnknownNameIsLeftToTheShell) {
  bool answered = false;
  // Differs from "info" only in case: dispatch returns false and no reply is sent.
  InvokeRequest request{"Info", Json::object(), Reply([&](Result<Json>) { answered = true; })};
  EXPECT_FALSE(dispatch_command(request, {runtime_, stateless_}));
  EXPECT_FALSE(answered);
}

// Arguments are read before anything else; a call that passes them meets the
// missing state here, so no body runs.
TEST_F(DispatchTest, ArgumentsAreReadByKind) {
  const std::string no_state = "Application state is not ready for command `";
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // A required Text refuses a missing key, null or another type, and extra keys are ignored.
  // decide reports id before approve, following table order. AnyJson takes null. OptText accepts a
  // missing or null key but refuses a boolean.
  const Case cases[] = {
      {"magic_link", Json::object(),
       "invalid args `email` for command `magic_link`: missing required key email"},
      {"magic_link",
       {{"email", nullptr}},
       "invalid args `email` for command `magic_link`: invalid type: null, expected a string"},
      {"magic_link",
       {{"email", 5}},
       "invalid args `email` for command `magic_link`: invalid type: number, expected a string"},
      {"magic_link", {{"email", "a@b.c"}, {"extra", {1, 2}}}, no_state + "magic_link`"},
      {"decide",
       {{"id", "a1"}, {"approve", "true"}},
       "invalid args `approve` for command `decide`: invalid type: string, expected a boolean"},
      {"decide",
       {{"approve", true}},
       "invalid args `id` for command `decide`: missing required key id"},
      {"decide",
       {{"id", "a1"}, {"approve", nullptr}},
       "invalid args `approve` for command `decide`: invalid type: null, expected a boolean"},
      {"decide", {{"id", "a1"}, {"approve", false}}, no_state + "decide`"},
      {"chat", Json::object(),
       "invalid args `messages` for command `chat`: missing required key messages"},
      {"chat", {{"messages", nullptr}}, no_state + "chat`"},
      {"approvals", Json::object(), no_state + "approvals`"},
      {"approvals", {{"status", nullptr}}, no_state + "approvals`"},
      {"approvals",
       {{"status", true}},
       "invalid args `status` for command `approvals`: invalid type: boolean, expected a string"},
      {"model_request",
       {{"operation", "list"}, {"id", 3}},
       "invalid args `id` for command `model_request`: invalid type: number, expected a string"},
      {"model_request",
       {{"id", "x"}},
       "invalid args `operation` for command `model_request`: missing required key operation"},
      {"mothership", {{"path", "/c"}, {"body", nullptr}}, no_state + "mothership`"},
      {"harness_request",
       {{"operation", "status"}, {"payload", {1}}},
       no_state + "harness_request`"},
      {"workspace_step",
       {{"id", Json::object()}},
       "invalid args `id` for command `workspace_step`: invalid type: object, expected a string"},
      {"open_link",
       {{"url", 1}},
       "invalid args `url` for command `open_link`: invalid type: number, expected a string"},
      {"info", Json::object(), no_state + "info`"},
      {"sign_out", Json::object(), no_state + "sign_out`"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command + (" " + k.args.dump()));
    auto r = call(k.command, k.args, stateless_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), k.error);
  }
}

class ImmediateTest : public DispatchTest {
 protected:
  void SetUp() override {
    // The base has trailing slashes, which info shows trimmed.
    auto built = build_app_state({"http://127.0.0.1:9//", folder_.path(), {}});
    ASSERT_TRUE(built.ok());
    state_ = *built;
  }
  const testing::ScopedTempFolder folder_{"mv-dispatch-"};
  std::shared_ptr<AppState> state_;
};

TEST_F(ImmediateTest, InfoPlatformAndSignOut) {
  // Commands without arguments ignore whatever keys arrive.
  auto info = call("info", {{"ignored", 1}}, state_);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(dump_json(*info),
            R"({"base":"http://127.0.0.1:9","signedIn":false,"version":"2.3.1"})");

  auto platform = call("platform", {{"anything", true}}, state_);
  ASSERT_TRUE(platform.ok());
  EXPECT_EQ(*platform, "linux");

  set_session(*state_, std::string("s1"));
  EXPECT_EQ((*call("info", Json::object(), state_))["signedIn"], true);

  // The second pass runs when already signed out: the call still succeeds, raises the stop flag,
  // and leaves the session file empty.
  for (int i = 0; i < 2; ++i) {  // signed out already: still rewrites and raises the stop flag
    // Cleared first, so each pass proves that this call raised it.
    state_->local_runs.clear_stop();
    auto out = call("sign_out", Json::object(), state_);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->is_null());
    EXPECT_TRUE(state_->local_runs.stop_raised());
    EXPECT_EQ(std::filesystem::file_size(folder_ / "session"), 0u);
  }
  EXPECT_EQ((*call("info", Json::object(), state_))["signedIn"], false);
}

TEST_F(ImmediateTest, OpenLinkOpensOnlyExactMembers) {
  state_->allowed_links.add("https://connect.example/Auth?x=1");
  // contains compares bytes exactly: a case change in the path or scheme, a trailing slash or
  // space, and the empty string all miss.
  const char* refused[] = {"https://connect.example/auth?x=1", "https://connect.example/Auth?x=1/",
                           "https://connect.example/Auth?x=1 ", "HTTPS://connect.example/Auth?x=1",
                           ""};
  for (const char* url : refused) {
    auto r = call("open_link", {{"url", url}}, state_);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "That link is not available any more. Start again.");
  }
}

}  // namespace
}  // namespace mv
