/*
 * Tests workspace_select against a scripted desktop and a scripted service. Each test starts
 * signed in as the dev account with a previous selection already stored, so a failure shows as
 * that selection staying in place. The cases cover a registration, the shortening of the name,
 * each way picking or registering can fail, and a call without a session.
 */
#include "commands/workspace_select.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/session.h"
#include "base/task_sync.h"
#include "support/command_test_fixture.h"
#include "workspace/path_rules.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::CommandTest;
using testing::ScriptedDesktop;

class WorkspaceSelectTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    sign_in_as_dev();
    fs::create_directories(dir_ / "projects" / "alpha");
    folder_ = *canonical_folder_path(dir_ / "projects" / "alpha");
    previous_ = SelectedWorkspace{dir_, "previous-id", testing::kDevSid};
    state_.local_runs.select(previous_);
  }
  Result<Json> select() { return mv::sync_wait(workspace_select(state_)); }
  void expect_previous_selection() {
    auto now = state_.local_runs.selection();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->workspace_id, "previous-id");
  }
  fs::path folder_;
  SelectedWorkspace previous_;
};

TEST_F(WorkspaceSelectTest, RegistersTheChosenFolder) {
  // The picker's output ends in a newline, which must not reach the stored root or the answered
  // path.
  desktop_->script_pick(ScriptedDesktop::exited(folder_.string() + "\n"));
  auto r = select();
  ASSERT_TRUE(r.ok()) << r.error();
  // Exactly two requests: the session check, then the registration.
  ASSERT_EQ(paths(), (std::vector<std::string>{"/api/me", "/api/harness/workspaces"}));
  Json sent = body_of(only_request("/api/harness/workspaces"));
  EXPECT_EQ(dump_json(sent), R"({"kind":"windows","name":"alpha"})");
  EXPECT_EQ((*r)["path"], folder_.string());
  EXPECT_EQ((*r)["workspace"]["kind"], "windows");
  auto selected = state_.local_runs.selection();
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->root, folder_);
  EXPECT_EQ(selected->workspace_id, (*r)["workspace"]["id"].get<std::string>());
  EXPECT_EQ(selected->account, testing::kDevSid);
  EXPECT_TRUE(state_.local_runs.stop_raised());
}

TEST_F(WorkspaceSelectTest, NameIsCutToEightyScalarValues) {
  std::string e80;
  for (int i = 0; i < 80; ++i) e80 += "\xC3\xA9";
  const struct {
    std::string folder;
    std::string name;
  } cases[] = {{std::string(100, 'n'), std::string(80, 'n')}, {e80, e80}, {e80 + "zz", e80}};
  for (const auto& c : cases) {
    fs::create_directories(dir_ / c.folder);
    desktop_->script_pick(ScriptedDesktop::exited((dir_ / c.folder).string()));
    // Requests build up across cases, so the new body is found by the count taken before the call.
    std::size_t before = standin_->requests_to("/api/harness/workspaces").size();
    ASSERT_TRUE(select().ok());
    Json sent = standin_->requests_to("/api/harness/workspaces");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(body_of(sent[before])["name"], c.name);
  }
}

// While the dev account stays signed in, each case must leave the stored selection untouched;
// stop_raised tells whether the command got past the picker and the account check and stopped the
// old runs.
TEST_F(WorkspaceSelectTest, FailuresLeaveThePreviousSelection) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string error;
    std::vector<std::string> paths;
    bool stop_raised;
  } cases[] = {
      {"cancelled",
       [&] { desktop_->script_pick(ScriptedDesktop::exited("")); },
       R"({"cancelled":true})",
       {"/api/me"},
       false},
      {"picker cannot start",
       [&] { desktop_->script_pick(error("ENOENT")); },
       "Cannot open folder picker",
       {"/api/me"},
       false},
      {"picker failed",
       [&] { desktop_->script_pick(ScriptedDesktop::exited("", 2)); },
       "Folder picker failed",
       {"/api/me"},
       false},
      {"picker died",
       [&] { desktop_->while_open = [] { throw std::runtime_error("crash"); }; },
       "Folder picker stopped",
       {"/api/me"},
       false},
      {"refused folder",
       [&] { desktop_->script_pick(ScriptedDesktop::exited("/")); },
       "Choose a project folder, not a file system root, mount point, home or private application "
       "folder",
       {"/api/me"},
       false},
      {"signed out meanwhile",
       [&] {
         desktop_->script_pick(ScriptedDesktop::exited(folder_.string()));
         // while_open runs while the picker is open, so the session changes between the command's
         // two reads of it.
         desktop_->while_open = [&] { set_session(state_, std::nullopt); };
       },
       "Account changed; choose the folder again",
       {"/api/me"},
       true},
      {"someone else meanwhile",
       [&] {
         desktop_->script_pick(ScriptedDesktop::exited(folder_.string()));
         desktop_->while_open = [&] { set_session(state_, std::string("other")); };
       },
       "Account changed; choose the folder again",
       {"/api/me"},
       true},
      {"registration refused",
       [&] {
         desktop_->script_pick(ScriptedDesktop::exited(folder_.string()));
         standin_->answer("/api/harness/workspaces", 500, {{"error", "No more workspaces"}});
       },
       "No more workspaces",
       {"/api/me", "/api/harness/workspaces"},
       true},
      {"id a number",
       [&] {
         desktop_->script_pick(ScriptedDesktop::exited(folder_.string()));
         standin_->answer("/api/harness/workspaces", 200, {{"id", 42}});
       },
       "Workspace registration failed",
       {"/api/me", "/api/harness/workspaces"},
       true},
      {"empty answer",
       [&] {
         desktop_->script_pick(ScriptedDesktop::exited(folder_.string()));
         standin_->script({{"path", "/api/harness/workspaces"}, {"fault", {{"status", 200}}}});
       },
       "Workspace registration failed",
       {"/api/me", "/api/harness/workspaces"},
       true},
      {"answer a list",
       [&] {
         desktop_->script_pick(ScriptedDesktop::exited(folder_.string()));
         // A list holding an object with a text id is still refused, since the id is looked up
         // only on an object.
         standin_->answer("/api/harness/workspaces", 200, Json::array({{{"id", "x"}}}));
       },
       "Workspace registration failed",
       {"/api/me", "/api/harness/workspaces"},
       true},
  };
  // The cases share one fixture, so each starts from the same state: requests cleared, dev
  // session, previous selection, stop flag cleared and no picker hook.
  for (const auto& c : cases) {
    standin_->reset();
    sign_in_as_dev();
    state_.local_runs.select(previous_);
    state_.local_runs.clear_stop();
    desktop_->while_open = nullptr;
    c.arrange();
    auto r = select();
    EXPECT_EQ(r.ok() ? r->dump() : r.error(), c.error) << c.what;
    EXPECT_EQ(paths(), c.paths) << c.what;
    EXPECT_EQ(state_.local_runs.stop_raised(), c.stop_raised) << c.what;
    // The two account-change cases end with another session or none, so they skip the selection
    // check.
    if (session() == std::optional<std::string>(testing::kDevSid)) expect_previous_selection();
  }
}

// With no session the /api/me request fails first; when the service answers but the program holds
// no session, the command still refuses and never opens the picker.
TEST_F(WorkspaceSelectTest, NeedsASignedInAccount) {
  state_.session.assume(std::nullopt);
  auto r = select();
  EXPECT_EQ(r.ok() ? r->dump() : r.error(), "AUTH_REQUIRED: Your session expired. Sign in again.");
  // The service knows the caller, but this program holds no session.
  standin_->answer("/api/me", 200, Json::object());
  r = select();
  EXPECT_EQ(r.ok() ? r->dump() : r.error(), "Sign in first");
  EXPECT_EQ(desktop_->pick_calls(), 0);
}

}  // namespace
}  // namespace mv
