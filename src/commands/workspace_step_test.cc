#include "commands/workspace_step.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/session.h"
#include "base/task_sync.h"
#include "commands/harness.h"
#include "commands/workspace_select.h"
#include "support/command_test_fixture.h"
#include "workspace/native_approval.h"
#include "workspace/path_rules.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::CommandTest;
using testing::ScriptedDesktop;

// A well-formed task id; kWs is the workspace id shared by the selection and every seeded run.
const std::string kRun = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kWs = "ws-0001";

// The real client, with a hook run once an answer to a path ending in `after`
// is in: stands for something that happens between two steps of the driver.
class HookedClient final : public HttpClient {
 public:
  explicit HookedClient(std::shared_ptr<HttpClient> real) : real_(std::move(real)) {}
  // Whether the hook fires is decided from the URL before the request is moved away; an empty
  // `after` disables it.
  void start(HttpRequest request, Done done) override {
    const bool hit = !after.empty() && request.url.ends_with(after);
    real_->start(std::move(request), [this, hit, done](Result<HttpResponse> answer) {
      // The hook runs before done, so the driver sees its effect as soon as its await resumes.
      if (hit && hook) hook();
      done(std::move(answer));
    });
  }
  void shut_down() override { real_->shut_down(); }
  std::string after;
  std::function<void()> hook;

 private:
  std::shared_ptr<HttpClient> real_;
};

class WorkspaceStepTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // Replaces the fixture's client, so every request of the step passes through the hook.
    hooked_ = std::make_shared<HookedClient>(state_.client);
    state_.client = hooked_;
    fs::create_directories(dir_ / "ws" / "src");
    std::ofstream(dir_ / "ws" / "README.md") << "hello\n";
    // The selection root is the canonical form of the folder that holds README.md and src.
    root_ = *canonical_folder_path(dir_ / "ws");
    select_folder();
  }
  void select_folder(const std::string& ws = kWs) {
    sign_in_as_dev();
    state_.local_runs.select(SelectedWorkspace{root_, ws, testing::kDevSid});
  }
  // Puts the run at the stand-in as given.
  void put_run(Json run) {
    // Forced to kRun, so every seeded run is served at kGet.
    run["id"] = kRun;
    ASSERT_TRUE(standin_->fetch("POST", "/__harness/run", run.dump()).ok());
  }
  Json waiting(const char* state, Json action) {
    return {{"state", state}, {"workspace", {{"id", kWs}}}, {"action", std::move(action)}};
  }
  // The service requests since the stand-in started, control routes left out.
  std::vector<std::string> service_paths() const {
    std::vector<std::string> out;
    for (const std::string& p : paths())
      if (!p.starts_with("/__")) out.push_back(p);
    return out;
  }
  Json reports() const {
    auto text = standin_->fetch("GET", "/__harness/runs/" + kRun);
    // A failed fetch or unparsable answer gives an empty Json instead of failing the test.
    return text.ok() ? parse_json(*text).value_or(Json())["reports"] : Json();
  }
  Result<Json> step(const std::string& id = kRun) {
    // Blocks until the coroutine finishes, so every test reads the step as a plain call.
    return mv::sync_wait(workspace_step(state_, id));
  }

  std::shared_ptr<HookedClient> hooked_;
  fs::path root_;
};

const std::string kMe = "/api/me";
const std::string kGet = "/api/harness/runs/" + kRun;
const std::string kClaim = kGet + "/claim-local";
const std::string kReview = kGet + "/review-local";
const std::string kResult = kGet + "/local-result";

// Each case names the error it expects and the exact service paths sent before that error.
TEST_F(WorkspaceStepTest, FailuresAndWhereTheyGo) {
  const Json list = {{"id", "act-1"}, {"tool", "workspace_list"}, {"args", Json::object()}};
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string id;
    std::string want;  // the page's error text; empty: success
    // The service paths in the order they must be requested.
    std::vector<std::string> sent;
  } cases[] = {
      {"bad id", [] {}, "not-a-task", "Invalid task identifier", {}},
      {"bad id, 36 bytes not ASCII",
       [] {},
       std::string(34, 'a') + "\xC3\xA9",
       "Invalid task identifier",
       {}},
      {"signed out",
       [&] { state_.session.assume(std::nullopt); },
       kRun,
       "AUTH_REQUIRED: Your session expired. Sign in again.",
       {kMe}},
      {"no selection",
       [&] { state_.local_runs.select(std::nullopt); },
       kRun,
       "Choose a Windows workspace folder again",
       {kMe}},
      {"another account's selection",
       [&] {
         // The same folder and workspace id, but owned by another account, so the account check
         // refuses it.
         state_.local_runs.select(SelectedWorkspace{root_, kWs, "other"});
       },
       kRun,
       "Account changed; choose the folder again",
       {kMe}},
      {"unknown run", [] {}, kRun, "Task not found", {kMe, kGet}},
      {"run of another folder",
       [&] {
         // The run's workspace id "x" differs from kWs.
         put_run({{"state", "waiting_local"}, {"workspace", {{"id", "x"}}}, {"action", list}});
       },
       kRun,
       "This task belongs to a different folder selection",
       {kMe, kGet}},
      {"run without workspace",
       [&] {
         put_run({{"state", "waiting_local"}, {"action", list}});
       },
       kRun,
       "This task belongs to a different folder selection",
       {kMe, kGet}},
      {"workspace id a number",
       [&] {
         select_folder("7");
         // Selection "7" against the number 7: only text ids match.
         put_run({{"state", "waiting_local"}, {"workspace", {{"id", 7}}}, {"action", list}});
       },
       kRun,
       "This task belongs to a different folder selection",
       {kMe, kGet}},
      {"no action",
       [&] { put_run(waiting("waiting_local", nullptr)); },
       kRun,
       "No local action",
       {kMe, kGet}},
      {"action id a number",
       [&] {
         // An action id that is a number counts as no action at all.
         put_run(waiting("waiting_local", {{"id", 3}}));
       },
       kRun,
       "No local action",
       {kMe, kGet}},
      {"review without path",
       [&] {
         // A review with no args.path fails before any claim.
         put_run(waiting("waiting_local_review", {{"id", "r"}, {"args", Json::object()}}));
       },
       kRun,
       "Missing file path",
       {kMe, kGet}},
      {"claim refused",
       [&] { put_run(waiting("running", list)); },
       kRun,
       "The action is not waiting for the desktop",
       {kMe, kGet, kClaim}},
      {"cancel after the claim",
       [&] {
         put_run(waiting("waiting_local", list));
         // The expected paths show no cancel request reaching the service, yet the step ends
         // revoked. A cancel whose id is refused therefore still stops a claimed step.
         hooked_->after = "/claim-local";
         hooked_->hook = [&] {
           (void)mv::sync_wait(harness_request(state_, "cancel", Json{{"id", "bad"}}));
         };
       },
       kRun,
       "Workspace access was revoked; stop this task",
       {kMe, kGet, kClaim}},
      {"sign-out after the claim",
       [&] {
         put_run(waiting("waiting_local", list));
         hooked_->after = "/claim-local";
         // The session switches to another account while the claim is answered.
         hooked_->hook = [&] { state_.session.assume(std::string("someone else")); };
       },
       kRun,
       "Workspace access was revoked; stop this task",
       {kMe, kGet, kClaim}},
      {"another folder chosen after the claim",
       [&] {
         put_run(waiting("waiting_local", list));
         hooked_->after = "/claim-local";
         hooked_->hook = [&] {
           // A new selection under the same account but another workspace id is enough to revoke
           // access.
           state_.local_runs.select(SelectedWorkspace{root_, "ws-0002", testing::kDevSid});
         };
       },
       kRun,
       "Workspace access was revoked; stop this task",
       {kMe, kGet, kClaim}},
      {"no data folder",
       [&] {
         // With no data folder the step fails after the claim, with no result reported.
         state_.data_folder.reset();
         put_run(waiting("waiting_local", list));
       },
       kRun,
       "Local backup storage unavailable",
       {kMe, kGet, kClaim}},
      {"empty data folder path",
       [&] {
         // An empty data folder path is treated the same as none.
         state_.data_folder = "";
         put_run(waiting("waiting_local", list));
       },
       kRun,
       "Local backup storage unavailable",
       {kMe, kGet, kClaim}},
      {"tool worker died",
       [&] {
         put_run(waiting("waiting_local",
                         {{"id", "c"}, {"tool", "workspace_command"}, {"approved", true}}));
         // A throw inside the tool job surfaces as the stopped error, and no result is posted.
         desktop_->while_open = [] { throw std::runtime_error("crash"); };
       },
       kRun,
       "Local tool stopped",
       {kMe, kGet, kClaim}},
      {"report refused",
       [&] {
         put_run(waiting("waiting_local", list));
         // A 500 on the result report returns the service's error text as the step's error.
         standin_->answer(kResult, 500, {{"error", "Report rejected"}});
       },
       kRun,
       "Report rejected",
       {kMe, kGet, kClaim, kResult}},
      {"tool failed goes to the service",
       [&] {
         // An unknown tool fails inside the tool, and that failure is reported as a successful
         // step.
         put_run(waiting("waiting_local", {{"id", "u"}, {"tool", "rm"}}));
       },
       kRun,
       "",
       {kMe, kGet, kClaim, kResult}},
  };
  for (const auto& c : cases) {
    standin_->reset();
    select_folder();
    state_.data_folder = dir_ / "com.marrowvaleai.app";
    // The stop flag is raised before every case. Passing tool cases therefore also prove that the
    // step clears it first, or the post-claim check would revoke them.
    state_.local_runs.stop();
    hooked_->after.clear();
    hooked_->hook = nullptr;
    desktop_->while_open = nullptr;
    c.arrange();
    // Taken after arrange, since some cases change the selection.
    const bool had_selection = state_.local_runs.selection().has_value();
    auto r = step(c.id);
    if (c.want.empty())
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    else
      EXPECT_EQ(r.ok() ? r->dump() : r.error(), c.want) << c.what;
    EXPECT_EQ(service_paths(), c.sent) << c.what;
    // Busy must be released on every outcome, early returns included.
    EXPECT_FALSE(state_.local_runs.busy()) << c.what;
    // The selection is only read (a 401 clears it with the session).
    if (session()) {
      // The step itself never clears or replaces the selection.
      EXPECT_EQ(state_.local_runs.selection().has_value(), had_selection) << c.what;
    }
  }
}

// clear_stop is the step's first act, so even an invalid id lowers a raised stop flag.
TEST_F(WorkspaceStepTest, AnInvalidIdStillLowersTheStopFlag) {
  state_.local_runs.stop();
  EXPECT_EQ(step("x").error(), "Invalid task identifier");
  EXPECT_FALSE(state_.local_runs.stop_raised());
  // The test holds the flag itself, standing for a step in progress. The refused step then returns
  // before clear_stop and leaves both the flag and the stop in place.
  state_.local_runs.begin_step();
  state_.local_runs.stop();
  EXPECT_EQ(step(kRun).error(), "A local tool is already running");
  EXPECT_TRUE(state_.local_runs.busy());  // it belongs to the step in progress
  EXPECT_TRUE(state_.local_runs.stop_raised());
  EXPECT_TRUE(service_paths().empty());
}

TEST_F(WorkspaceStepTest, BackupFolderNameRule) {
  const Json list = {{"id", "a"}, {"tool", "workspace_list"}};
  // "" still passes the workspace match because the run's id is also "", so only the folder-name
  // rule refuses it.
  for (const std::string ws : {"", ".", "..", "a/b", "a\\b", "c:d"}) {
    standin_->reset();
    select_folder(ws);
    put_run({{"state", "waiting_local"}, {"workspace", {{"id", ws}}}, {"action", list}});
    auto r = step();
    EXPECT_EQ(r.ok() ? r->dump() : r.error(), "Local backup storage unavailable") << ws;
  }
}

TEST_F(WorkspaceStepTest, ReviewsReportTheFileOrItsError) {
  // One byte over 64 KiB (65536), so the review reports the size error.
  std::ofstream(root_ / "big.txt") << std::string(65537, 'x');
  const struct {
    std::string path;
    Json want;  // the report after actionId
  } cases[] = {
      {"README.md",
       {{"review",
         {{"content", "hello\n"},
          {"hash", "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"},
          {"path", "README.md"}}}}},
      {"new/file.txt",
       {{"review", {{"content", ""}, {"hash", "absent"}, {"path", "new/file.txt"}}}}},
      {"big.txt", {{"error", "File exceeds 64 KiB"}}},
      {".env", {{"error", "Path is outside permitted workspace files"}}},
  };
  for (const auto& c : cases) {
    standin_->reset();
    // Raised deliberately: a review must proceed regardless.
    state_.local_runs.stop();  // plays no part in a review
    put_run(waiting("waiting_local_review",
                    {{"id", "rev"}, {"tool", "workspace_write"}, {"args", {{"path", c.path}}}}));
    auto r = step();
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    // The step returns the service's answer to the review, here the run itself.
    EXPECT_EQ((*r)["id"], kRun);
    EXPECT_EQ(service_paths(), (std::vector<std::string>{kMe, kGet, kReview})) << c.path;
    Json want = c.want;
    want["actionId"] = "rev";
    // Compares the exact request body text, with actionId merged into the expected report.
    EXPECT_EQ(standin_->requests_to(kReview)[0]["body"], dump_json(want)) << c.path;
  }
}

// An approved list runs without a prompt and reports its two entries, README.md and src.
TEST_F(WorkspaceStepTest, AToolStepClaimsRunsAndReports) {
  put_run(waiting("waiting_local", {{"id", "act-1"},
                                    {"tool", "workspace_list"},
                                    {"args", {{"path", "."}}},
                                    {"approved", true}}));
  auto r = step();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(service_paths(), (std::vector<std::string>{kMe, kGet, kClaim, kResult}));
  EXPECT_EQ(standin_->requests_to(kClaim)[0]["body"], R"({"actionId":"act-1"})");
  Json sent = body_of(standin_->requests_to(kResult)[0]);
  // Rebuilds the full body text around the two entries, so actionId must come first and the result
  // must hold nothing but entries.
  EXPECT_EQ(standin_->requests_to(kResult)[0]["body"],
            R"({"actionId":"act-1","result":{"entries":[)" +
                dump_json(sent["result"]["entries"][0]) + "," +
                dump_json(sent["result"]["entries"][1]) + "]}}");
  EXPECT_EQ(sent["result"]["entries"].size(), 2u);
  EXPECT_TRUE(desktop_->approval_texts().empty());
  EXPECT_FALSE(state_.local_runs.busy());
}

// The user's Yes arrives after the run was cancelled, so the tool reports the approval refusal
// instead of running.
TEST_F(WorkspaceStepTest, ACancelWhileThePromptIsOpenTurnsYesIntoARefusal) {
  put_run(
      waiting("waiting_local", {{"id", "cmd"},
                                {"tool", "workspace_command"},
                                {"approved", true},
                                {"args", {{"executable", "true"}, {"arguments", Json::array()}}}}));
  desktop_->script_approval(ScriptedDesktop::exited("Yes"));
  desktop_->while_open = [&] {
    (void)mv::sync_wait(harness_request(state_, "cancel", Json{{"id", kRun}}));
  };
  // The refusal is still reported; the cancelled run no longer takes it.
  auto r = step();
  EXPECT_EQ(r.ok() ? r->dump() : r.error(), "That action is not pending");
  EXPECT_EQ(service_paths(),
            (std::vector<std::string>{kMe, kGet, kClaim, kGet + "/cancel", kResult}));
  EXPECT_EQ(standin_->requests_to(kResult)[0]["body"],
            dump_json({{"actionId", "cmd"}, {"error", kApprovalRefused}}));
  ASSERT_EQ(desktop_->approval_texts().size(), 1u);
  // The prompt text names the selected folder on its own line.
  EXPECT_NE(desktop_->approval_texts()[0].find("Folder: " + root_.string() + "\n"),
            std::string::npos);
}

// One step blocks inside its open prompt while a second is attempted on the test thread.
TEST_F(WorkspaceStepTest, TwoStepsAtOnceExactlyOneProceeds) {
  put_run(
      waiting("waiting_local", {{"id", "cmd"}, {"tool", "workspace_command"}, {"approved", true}}));
  std::mutex mu;
  std::condition_variable cv;
  bool open = false, release = false;
  desktop_->script_approval(ScriptedDesktop::exited("No"));
  desktop_->while_open = [&] {
    std::unique_lock lock(mu);
    open = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  // The first step runs on its own thread and stops inside while_open until release is set.
  auto first = std::async(std::launch::async, [&] { return step(); });
  {
    std::unique_lock lock(mu);
    // Waits up to a minute for the prompt to open, so the second step is surely attempted while
    // the first holds the flag.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; }));
  }
  // The first holds the flag while its prompt is open.
  auto second = step();
  EXPECT_EQ(second.ok() ? "proceeded" : second.error(), "A local tool is already running");
  // Still set by the first step; the refused second step must not clear it.
  EXPECT_TRUE(state_.local_runs.busy());
  {
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  auto r = first.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(state_.local_runs.busy());
  // One claim and one result overall: the refused step sent nothing.
  EXPECT_EQ(standin_->requests_to(kClaim).size(), 1u);
  EXPECT_EQ(standin_->requests_to(kResult).size(), 1u);
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// A whole local task as the task screen drives it: the folder chosen and
// registered, a run started, its review, the user's decision, the prompt and
// the steps, until the run has completed.
TEST_F(WorkspaceStepTest, AWholeLocalTaskWalksThroughTheStandin) {
  // Cleared so workspace_select has to pick and register the folder anew.
  state_.local_runs.select(std::nullopt);
  // List, then a write that needs review, then a read of the file seeded in SetUp.
  const Json plan = {
      {{"tool", "workspace_list"}, {"args", {{"path", "."}}}},
      {{"tool", "workspace_write"},
       {"args", {{"path", "NOTES.md"}, {"content", "x"}, {"expectedHash", "absent"}}},
       {"review", true}},
      {{"tool", "workspace_read"}, {"args", {{"path", "README.md"}}}},
  };
  ASSERT_TRUE(standin_->fetch("POST", "/__harness/plan", Json({{"plan", plan}}).dump()).ok());
  desktop_->script_pick(ScriptedDesktop::exited(root_.string()));
  auto selected = mv::sync_wait(workspace_select(state_));
  ASSERT_TRUE(selected.ok()) << selected.error();
  const std::string ws = (*selected)["workspace"]["id"];

  auto run = mv::sync_wait(
      harness_request(state_, "start", Json{{"workspaceId", ws}, {"input", "tidy up"}}));
  ASSERT_TRUE(run.ok()) << run.error();
  const std::string id = (*run)["id"];
  std::vector<std::string> states;
  // Bounds the loop, so a run that never completes fails the test instead of hanging.
  for (int guard = 0; guard < 20; ++guard) {
    run = mv::sync_wait(harness_request(state_, "get", Json{{"id", id}}));
    ASSERT_TRUE(run.ok()) << run.error();
    const std::string s = (*run)["state"];
    states.push_back(s);
    if (s == "completed") break;
    // Approval is decided through the harness rather than by a step; the scripted Yes answers the
    // prompt that follows.
    if (s == "waiting_approval") {
      desktop_->script_approval(ScriptedDesktop::exited("Yes"));
      ASSERT_TRUE(mv::sync_wait(harness_request(state_, "decide",
                                                Json{{"id", id},
                                                     {"actionId", (*run)["action"]["id"]},
                                                     {"approve", true}}))
                      .ok());
      continue;
    }
    auto r = mv::sync_wait(workspace_step(state_, id));
    ASSERT_TRUE(r.ok()) << s << ": " << r.error();
  }
  // The write's waiting_local_review comes first, then its approval, then the write and the read
  // as local steps.
  EXPECT_EQ(states,
            (std::vector<std::string>{"waiting_local", "waiting_local_review", "waiting_approval",
                                      "waiting_local", "waiting_local", "completed"}));
  const Json receipts = (*run)["receipts"];
  ASSERT_EQ(receipts.size(), 3u) << receipts.dump();
  EXPECT_EQ(receipts[0]["result"]["entries"].size(), 2u);  // README.md and src
  EXPECT_EQ(receipts[1]["result"]["path"], "NOTES.md") << receipts[1].dump();
  // NOTES.md did not exist, so nothing was backed up.
  EXPECT_EQ(receipts[1]["result"]["backedUp"], false);  // the file was new
  EXPECT_EQ(receipts[2]["result"]["content"], "hello\n");
  ASSERT_EQ(desktop_->approval_texts().size(), 1u);
  EXPECT_NE(desktop_->approval_texts()[0].find("Path: \"NOTES.md\""), std::string::npos);
  std::ifstream written(root_ / "NOTES.md", std::ios::binary);
  // The approved write really reached the disk.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "x");
}

}  // namespace
}  // namespace mv
