// The dialog helpers of the built program: real GTK dialogs under the test
// display, driven with xdotool the way a user would answer them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/task_sync.h"
#include "close_request.h"
#include "lib/session.h"
#include "lib/workspace_select.h"
#include "platform/desktop.h"
#include "platform/desktop_helper.h"
#include "platform/helper_process.h"
#include "support/standin.h"
#include "support/temp_folder.h"
#include "workspace/folder_choice.h"
#include "workspace/local_tool.h"
#include "workspace/native_approval.h"
#include "workspace/path_rules.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// One xdotool call, bounded so a dialog that never shows cannot hang the run.
std::string xdo(std::vector<std::string> args) {
  args.insert(args.begin(), {"60", "xdotool"});
  auto r = platform::run_child({"/usr/bin/timeout", args, {}});
  EXPECT_TRUE(r.ok() && r->exit_status == 0)
      << args[2] << ": " << (r.ok() ? std::to_string(r->exit_status) : r.error());
  return r.ok() ? r->out : "";
}

// Waits for the dialog by title and gives it the keyboard; its window id.
std::string focus(const std::string& title) {
  std::string found = xdo({"search", "--sync", "--onlyvisible", "--name", title});
  std::string window = found.substr(0, found.find('\n'));
  EXPECT_FALSE(window.empty()) << title;
  if (!window.empty()) xdo({"windowfocus", "--sync", window});
  return window;
}

const std::string kPick = platform::kPickFolderTitle;
const std::string kApprove = "approve action$";

class DesktopDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    const char* program = std::getenv("MV_PROGRAM");
    ASSERT_NE(program, nullptr);
    desktop_ = platform::Desktop::create(program);
    dir_ = *canonical_folder_path(folder_.path());
    fs::create_directories(dir_ / "project" / "src");
  }
  // Types path into the chooser's location entry and accepts it.
  void choose(const fs::path& path) {
    focus(kPick);
    xdo({"key", "ctrl+l"});
    xdo({"type", "--delay", "20", path.string()});
    // Delete drops the completion the entry offers, so Return takes the typed path.
    xdo({"key", "Delete", "Return"});
  }
  std::shared_ptr<platform::Desktop> desktop_;
  mv::testing::ScopedTempFolder folder_{"mv-dialogs-"};
  fs::path dir_;
};

TEST_F(DesktopDialogs, FolderChooserAnswersThePathOrNothing) {
  auto picked = std::async(std::launch::async, [&] { return desktop_->pick_folder(); });
  choose(dir_ / "project");
  auto r = picked.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_EQ(r->out, (dir_ / "project").string());

  auto cancelled = std::async(std::launch::async,
                              [&] { return pick_workspace_folder(*desktop_, std::nullopt); });
  focus(kPick);
  xdo({"key", "Escape", "Escape"});
  auto c = cancelled.get();
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_FALSE(c->has_value());

  // Closed as a window manager closes it, it answers no folder. (A window
  // destroyed under GTK can end the helper with an X error, which is a failure.)
  auto closed = std::async(std::launch::async,
                           [&] { return pick_workspace_folder(*desktop_, std::nullopt); });
  EXPECT_TRUE(mv::testing::request_window_close(focus(kPick)));
  auto d = closed.get();
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_FALSE(d->has_value());
}

TEST_F(DesktopDialogs, ApprovalAnswers) {
  const std::atomic<bool> lowered{false};
  const struct {
    std::vector<std::string> keys;
    std::string out;  // what the helper wrote
    bool approved;
  } cases[] = {
      {{"alt+y"}, "Yes", true},
      {{"Return"}, "No", false},  // No is the default button
      {{"Escape"}, "", false},    // closed without an answer
  };
  for (const auto& c : cases) {
    auto raw = std::async(std::launch::async,
                          [&] { return desktop_->ask_approval("Line one\nLine \"two\""); });
    focus(kApprove);
    std::vector<std::string> args{"key"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    xdo(args);
    auto r = raw.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, c.out) << c.keys[0];

    auto asked = std::async(std::launch::async,
                            [&] { return ask_native_approval(*desktop_, "Approve?", lowered); });
    focus(kApprove);
    xdo(args);
    Status s = asked.get();
    EXPECT_EQ(s.ok() ? "approved" : s.error(), c.approved ? "approved" : kApprovalRefused)
        << c.keys[0];
  }
  auto destroyed = std::async(std::launch::async,
                              [&] { return ask_native_approval(*desktop_, "Approve?", lowered); });
  xdo({"windowclose", focus(kApprove)});
  Status d = destroyed.get();
  EXPECT_EQ(d.ok() ? "approved" : d.error(), kApprovalRefused);
}

TEST_F(DesktopDialogs, AStopRaisedWhileTheApprovalIsOpenTurnsYesIntoARefusal) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const Json action = {{"tool", "workspace_command"},
                       {"approved", true},
                       {"args", {{"executable", "touch"}, {"arguments", {"made"}}}}};
  auto ran = std::async(std::launch::async, [&] {
    return run_local_tool({dir_ / "project", dir_ / "backups", action, stop}, *desktop_);
  });
  focus(kApprove);
  stop->store(true);  // as a cancel or a sign-out would, while the prompt is open
  xdo({"key", "alt+y"});
  auto r = ran.get();
  EXPECT_EQ(r.ok() ? r->dump() : r.error(), kApprovalRefused);
  EXPECT_FALSE(fs::exists(dir_ / "project" / "made"));
}

TEST_F(DesktopDialogs, ASignOutWhileTheChooserIsOpen) {
  auto standin = testing::Standin::start();
  ASSERT_TRUE(standin.ok()) << standin.error();
  AppState state;
  state.base_url = (*standin)->http_url();
  state.client = *HttpClient::create({});
  state.desktop = desktop_;
  state.current_session.set(std::string("devsid_0123456789abcdef"));
  auto selected =
      std::async(std::launch::async, [&] { return mv::sync_wait(workspace_select(state)); });
  focus(kPick);
  set_session(state, std::nullopt);
  choose(dir_ / "project");
  auto r = selected.get();
  EXPECT_EQ(r.ok() ? r->dump() : r.error(), "Account changed; choose the folder again");
  EXPECT_TRUE((*standin)->requests_to("/api/harness/workspaces").empty());
  EXPECT_FALSE(state.workspace.get().has_value());
}

// Helpers that are not the program: what a broken or hostile helper leaves.
class BrokenHelpers : public ::testing::Test {
 protected:
  std::shared_ptr<platform::Desktop> helper(const std::string& body) {
    fs::path script = dir_ / ("helper" + std::to_string(++n_));
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return platform::Desktop::create(script);
  }
  mv::testing::ScopedTempFolder folder_{"mv-helpers-"};
  fs::path dir_ = folder_.path();
  int n_ = 0;
};

TEST_F(BrokenHelpers, EachEndsInItsText) {
  fs::create_directories(dir_ / "ok");
  const std::string ok = canonical_folder_path(dir_ / "ok")->string();
  const struct {
    std::string body;  // empty: a program that does not exist
    std::string want;
  } cases[] = {
      {"", "Cannot open folder picker"},
      {"printf '\\357\\273\\277" + ok + "\\r\\n'", ok},
      {"printf '" + ok + "'; exit 1", "Folder picker failed"},
      {"printf '" + ok + "'; kill -SEGV $$", "Folder picker failed"},
      {"printf 'garbage\\001\\377'", "Folder unavailable"},
      {"echo noise >&2; exit 0", "cancelled"},
      {"exec yes " + ok, "Cannot open folder picker"},
      {"exec 1>&-; exit 0", "cancelled"},
  };
  for (const auto& c : cases) {
    auto desktop = c.body.empty() ? platform::Desktop::create(dir_ / "missing") : helper(c.body);
    auto r = pick_workspace_folder(*desktop, std::nullopt);
    std::string got = !r.ok() ? r.error() : *r ? (*r)->string() : "cancelled";
    EXPECT_EQ(got, c.want) << c.body;
  }
}

TEST_F(BrokenHelpers, TheApprovalTextTravelsOnlyInTheEnvironment) {
  const std::string text = "Run this?\nFolder: /x\nArguments: [\"$(id)\",\"'\"]";
  auto echo = helper("printf '%s|%s' \"$MARROWVALE_REVIEW\" \"$*\"");
  auto r = echo->ask_approval(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, text + "|--mv-desktop-helper ask-approval");

  const std::atomic<bool> lowered{false};
  EXPECT_EQ(
      ask_native_approval(*platform::Desktop::create(dir_ / "missing"), text, lowered).error(),
      "Cannot show native approval");
  EXPECT_TRUE(ask_native_approval(*helper("printf ' Yes\\n'; exit 9"), text, lowered).ok());
  EXPECT_EQ(ask_native_approval(*helper("kill -KILL $$"), text, lowered).error(), kApprovalRefused);
}

}  // namespace
}  // namespace mv
