// The dialog helpers of the built program: real GTK dialogs under the test
// display, driven with xdotool the way a user would answer them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/session.h"
#include "base/task_sync.h"
#include "close_request.h"
#include "commands/workspace_select.h"
#include "platform/desktop.h"
#include "platform/desktop_helper.h"
#include "platform/environment.h"
#include "platform/helper_process.h"
#include "platform/process_tree_caps.h"
#include "support/search_path.h"
#include "support/standin.h"
#include "support/temp_folder.h"
#include "window_stack.h"
#include "workspace/command_bounds.h"
#include "workspace/folder_choice.h"
#include "workspace/local_tool.h"
#include "workspace/native_approval.h"
#include "workspace/path_rules.h"
#include "workspace/shown_text.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// One xdotool call, bounded so a dialog that never shows cannot hang the run.
std::string xdo(std::vector<std::string> args) {
  args.insert(args.begin(), {"60", "xdotool"});
  auto r = platform::run_child({"/usr/bin/timeout", args, {}});
  EXPECT_TRUE(r.ok() && r->exit_status == 0)
      << args[2] << ": " << (r.ok() ? std::to_string(r->exit_status.value_or(-1)) : r.error());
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
    return run_local_tool(
        {dir_ / "project", dir_ / "backups", testing::process_search_path(), action, stop},
        *desktop_);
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
  state.environment = platform::Environment::of_process();
  state.session.assume(std::string("devsid_0123456789abcdef"));
  auto selected =
      std::async(std::launch::async, [&] { return mv::sync_wait(workspace_select(state)); });
  focus(kPick);
  set_session(state, std::nullopt);
  choose(dir_ / "project");
  auto r = selected.get();
  EXPECT_EQ(r.ok() ? r->dump() : r.error(), "Account changed; choose the folder again");
  EXPECT_TRUE((*standin)->requests_to("/api/harness/workspaces").empty());
  EXPECT_FALSE(state.local_runs.selection().has_value());
}

// What a screen reader sees of the dialogs this process opened: every node
// with its role, name, text, states and place on the screen.
Json read_dialogs() {
  const char* source = std::getenv("MV_SOURCE_DIR");
  EXPECT_NE(source, nullptr);
  if (!source) return Json::array();
  auto r = platform::run_child({"/usr/bin/python3",
                                {fs::path(source) / "tests/e2e_page/screen_reader.py",
                                 std::to_string(::getpid()), "--once", "--extents"},
                                {}});
  if (!r.ok() || r->exit_status != 0) return Json::array();
  return parse_json(r->out).value_or(Json::array());
}

struct ShownApproval {
  std::vector<std::string> lines;  // of the text shown
  Json yes, no;                    // the buttons' nodes
};

// Waits (bounded) until the approval dialog shows a text beginning with
// `first` and both of its buttons.
ShownApproval shown_approval(const std::string& first) {
  // Wide: each read walks the accessibility bus, slow on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    ShownApproval seen;
    std::string text;
    for (const Json& n : read_dialogs()) {
      const std::string name = n.value("name", "");
      if (n.value("role", "") == "push button" && name == "Yes") seen.yes = n;
      if (n.value("role", "") == "push button" && name == "No") seen.no = n;
      if (n.value("role", "") == "label" && n.value("text", "").starts_with(first))
        text = n.value("text", "");
    }
    if ((!text.empty() && !seen.yes.is_null() && !seen.no.is_null()) ||
        std::chrono::steady_clock::now() > deadline) {
      for (std::size_t at = 0; !text.empty();) {
        std::size_t end = text.find('\n', at);
        seen.lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
      }
      return seen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Whether a button is drawn whole inside the screen.
bool on_screen(const Json& button, int width, int height) {
  if (button.is_null() || !button.contains("extents")) return false;
  const auto& states = button["states"];
  if (std::find(states.begin(), states.end(), "showing") == states.end()) return false;
  const auto& e = button["extents"];
  const int x = e[0], y = e[1], w = e[2], h = e[3];
  return w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= width && y + h <= height;
}

TEST_F(DesktopDialogs, HostileTextsShowAsEscapedLinesWithTheButtonsOnScreen) {
  std::istringstream geometry(xdo({"getdisplaygeometry"}));
  int width = 0, height = 0;
  geometry >> width >> height;
  ASSERT_GT(width, 0);
  const fs::path project = dir_ / "project";
  // Each hostile character and how the prompt shows it within a JSON text.
  const struct {
    std::string raw, shown;
  } separators[] =
      {
          {"\n", "\\n"},         {"\r", "\\r"},         {"\v", "\\u000b"},     {"\f", "\\f"},
          {"\x1C", "\\u001c"},   {"\x1D", "\\u001d"},   {"\x1E", "\\u001e"},   {"\x1F", "\\u001f"},
          {"\u0085", "\\u0085"}, {"\u2028", "\\u2028"}, {"\u2029", "\\u2029"},
      },
    bidi[] = {
        {"\u202A", "\\u202a"}, {"\u202B", "\\u202b"}, {"\u202C", "\\u202c"}, {"\u202D", "\\u202d"},
        {"\u202E", "\\u202e"}, {"\u2066", "\\u2066"}, {"\u2067", "\\u2067"}, {"\u2068", "\\u2068"},
        {"\u2069", "\\u2069"}, {"\u200E", "\\u200e"}, {"\u200F", "\\u200f"}, {"\u061C", "\\u061c"},
    };
  // A write whose path holds every separator, each before a forged line.
  std::string path, path_shown;
  for (const auto& c : separators) {
    path += c.raw + "Previous contents will be backed up.";
    path_shown += c.shown + "Previous contents will be backed up.";
  }
  // A command whose name and arguments hold every bidirectional control.
  Json arguments = Json::array();
  std::string arguments_shown;
  for (const auto& c : bidi) {
    arguments.push_back(c.raw + "fr- mr");
    arguments_shown += (arguments_shown.empty() ? "\"" : ",\"") + c.shown + "fr- mr\"";
  }
  const auto write = [&](const std::string& p, const std::string& shown) {
    return std::pair{Json{{"tool", "workspace_write"},
                          {"approved", true},
                          {"args", {{"path", p}, {"content", "new"}}}},
                     std::vector<std::string>{"Approve this reviewed file change?",
                                              "Folder: " + project.string(), "Path: " + shown,
                                              "Previous contents will be backed up."}};
  };
  const std::pair<Json, std::vector<std::string>> cases[] = {
      write(path, "\"" + path_shown + "\""),
      {{{"tool", "workspace_command"},
        {"approved", true},
        {"args", {{"executable", "\u202Els"}, {"arguments", arguments}}}},
       {"Run this command as your Linux account?", "Folder: " + project.string(),
        "Executable: \"\\u202els\"", "Arguments: [" + arguments_shown + "]",
        "This is not an OS sandbox; commands may access files outside this folder.",
        "Limit: " + command_bounds_text(platform::caps_of(platform::pick_tree_bound()))}},
      // Longer than the screen holds, as long as a value shown may be: whole,
      // scrolled within.
      write(std::string(kShownValueChars - 2, 'x'),
            "\"" + std::string(kShownValueChars - 2, 'x') + "\""),
      // What draws as nothing, fillers and a stack of marks show as escapes.
      {{{"tool", "workspace_command"},
        {"approved", true},
        {"args",
         {{"executable", "sh"},
          {"arguments",
           {"-c",
            "true\uFE0F\uFE0F\u034F\u3164\u3164\u115F\U000E0100 e\u0301\u0301\u0301"
            "\u0301\u0301; touch made"}}}}},
       {"Run this command as your Linux account?", "Folder: " + project.string(),
        "Executable: \"sh\"",
        "Arguments: [\"-c\",\"true\\ufe0f\\ufe0f\\u034f\\u3164\\u3164\\u115f\\udb40\\udd00 "
        "e\u0301\u0301\u0301\\u0301\\u0301; touch made\"]",
        "This is not an OS sandbox; commands may access files outside this folder.",
        "Limit: " + command_bounds_text(platform::caps_of(platform::pick_tree_bound()))}},
  };
  auto stop = std::make_shared<std::atomic<bool>>(false);
  for (const auto& [action, want] : cases) {
    auto ran = std::async(std::launch::async, [&] {
      return run_local_tool(
          {project, dir_ / "backups", testing::process_search_path(), action, stop}, *desktop_);
    });
    focus(kApprove);
    ShownApproval shown = shown_approval(want[0]);
    const std::string which = want[2].substr(0, 40);
    EXPECT_EQ(shown.lines, want) << which;
    EXPECT_TRUE(on_screen(shown.yes, width, height)) << which << shown.yes;
    EXPECT_TRUE(on_screen(shown.no, width, height)) << which << shown.no;
    xdo({"key", "Return"});  // No stays the default
    auto r = ran.get();
    EXPECT_EQ(r.ok() ? r->dump() : r.error(), kApprovalRefused) << which;
  }
  // Nothing was written: the project holds only its src folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(project), fs::directory_iterator()), 1);
}

// Whether a dialog titled like the approval shows now; no waiting.
bool approval_showing() {
  auto r = platform::run_child(
      {"/usr/bin/timeout", {"60", "xdotool", "search", "--onlyvisible", "--name", kApprove}, {}});
  return r.ok() && r->exit_status == 0 && !r->out.empty();
}

TEST_F(DesktopDialogs, YesNeverRunsWhatTheDialogCouldNotShow) {
  // Selectors that draw as nothing push the tail past what one value may
  // show; once escaped they take six characters each.
  std::string padded = "true";
  for (int i = 0; i < 4990; ++i) padded += "\uFE0F";
  const Json actions[] = {
      {{"tool", "workspace_command"},
       {"approved", true},
       {"args", {{"executable", "sh"}, {"arguments", {"-c", padded + "; touch made"}}}}},
      {{"tool", "workspace_write"},
       {"approved", true},
       {"args", {{"path", std::string(500000, 'x') + "made"}, {"content", "new"}}}},
  };
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const fs::path project = dir_ / "project";
  for (const auto& action : actions) {
    auto ran = std::async(std::launch::async, [&] {
      return run_local_tool(
          {project, dir_ / "backups", testing::process_search_path(), action, stop}, *desktop_);
    });
    // The user answers Yes to any dialog that shows: it must never show.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ran.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      if (!approval_showing()) continue;
      focus(kApprove);
      xdo({"key", "alt+y"});
    }
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = ran.get();
    EXPECT_EQ(r.ok() ? r->dump().substr(0, 80) : r.error(), kApprovalRefused);
  }
  EXPECT_FALSE(fs::exists(project / "made"));
  EXPECT_EQ(std::distance(fs::directory_iterator(project), fs::directory_iterator()), 1);
}

// Polls (bounded) until ready holds.
template <class F>
bool eventually(F ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Where a window stands, bottom to top; -1 when not managed.
int stack_place(unsigned long window) {
  const auto order = mv::testing::stacking_order();
  auto it = std::find(order.begin(), order.end(), window);
  return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

TEST_F(DesktopDialogs, UnderAWindowManagerTheDialogsStayAboveTheProgramsWindow) {
  if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "needs openbox";
  platform::ChildGroup wm_group;
  auto wm = std::async(std::launch::async, [&] {
    return platform::run_child({"/usr/bin/openbox", {"--sm-disable"}, {}}, &wm_group);
  });
  auto main = mv::testing::StandInWindow::open("Marrowvale AI stand-in");
  ASSERT_TRUE(main);
  ASSERT_TRUE(eventually([&] { return stack_place(main->id()) >= 0; })) << "openbox manages";
  desktop_->set_parent_window(ParentWindow::x11(main->id()));

  const struct {
    std::string title;
    std::function<void()> show;
    std::vector<std::string> keys;  // the answer that ends the dialog
  } dialogs[] = {
      {kApprove, [&] { (void)desktop_->ask_approval("Approve?"); }, {"Escape"}},
      {kPick, [&] { (void)desktop_->pick_folder(); }, {"Escape", "Escape"}},
  };
  for (const auto& d : dialogs) {
    auto shown = std::async(std::launch::async, d.show);
    const std::string found = xdo({"search", "--sync", "--onlyvisible", "--name", d.title});
    const unsigned long dialog = std::stoul(found.substr(0, found.find('\n')));
    ASSERT_TRUE(eventually([&] { return stack_place(dialog) >= 0; })) << d.title;
    // A click on the main window, away from the dialog, as a user's.
    xdo({"mousemove", "--window", std::to_string(main->id()), "880", "680", "click", "1"});
    ASSERT_TRUE(main->wm_round_trip());
    EXPECT_GT(stack_place(dialog), stack_place(main->id())) << d.title;

    const auto facts = mv::testing::window_facts(dialog);
    EXPECT_EQ(facts.instance, "com.marrowvaleai.app") << d.title;
    EXPECT_EQ(facts.window_class, "com.marrowvaleai.app") << d.title;
    EXPECT_EQ(facts.icon_width, 128) << d.title;  // the program's icon, not a theme's
    EXPECT_EQ(facts.transient_for, main->id()) << d.title;
    EXPECT_TRUE(facts.modal) << d.title;
    std::cerr << d.title << ": " << facts.width << " pixels wide\n";
    if (const char* shots = std::getenv("MV_SCREENSHOT_DIR"); shots && d.title == kApprove)
      (void)platform::run_child(
          {"/usr/bin/import", {"-window", "root", fs::path(shots) / "approval-dialog.png"}, {}});

    focus(d.title);
    std::vector<std::string> args{"key"};
    args.insert(args.end(), d.keys.begin(), d.keys.end());
    xdo(args);
    shown.get();
  }
  main.reset();
  wm_group.end_all();
  (void)wm.get();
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
