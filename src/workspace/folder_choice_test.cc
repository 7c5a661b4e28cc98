/*
 * Tests the choice of a workspace folder: clean_chooser_output on a table of raw outputs,
 * check_chosen_folder on a real tree under a temporary base, on the machine's own mount points and
 * on a bind mount made in a private mount namespace, and pick_workspace_folder driven by a
 * scripted desktop. Expected paths are built from the canonical form of the base, so a base
 * reached through a link still compares equal.
 */
#include "workspace/folder_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/private_mounts.h"
#include "support/scripted_desktop.h"
#include "support/temp_workspace.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedDesktop;

// Trimming comes first and the marks go after it, so white space behind a mark survives, as in the
// " /a" row.
TEST(CleanChooserOutput, TrimsThenDropsLeadingByteOrderMarks) {
  const struct {
    std::string out;
    std::string want;
  } cases[] = {
      {"/a/b", "/a/b"},
      {"\xEF\xBB\xBF/a/b\r\n", "/a/b"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF/a\n", "/a"},
      {" \t\xE2\x80\x83/a b \xC2\xA0", "/a b"},  // em space and no-break space are white space
      {"\xEF\xBB\xBF /a", " /a"},                // nothing is trimmed after the marks go
      {"/a\xFF", "/a\xEF\xBF\xBD"},
      {"", ""},
      {"\n\r\t ", ""},
      {"\xEF\xBB\xBF", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_chooser_output(c.out), c.want) << c.out;
}

// A real tree: base/home/{child,…} plus the refused names.
class ChosenFolder : public ::testing::Test {
 protected:
  // home-link resolves to home, so the home refusal cannot be passed by naming the link; file.txt
  // gives a path that exists but is no folder.
  void SetUp() override {
    for (const char* d :
         {"home/child", "home/.git/objects", "home/AppData/Roaming/x", "home/node_modules/pkg",
          "home/con", "home/com1.backup", "home/src", "home/NODE_MODULES/y"})
      fs::create_directories(ws_.base() / d);
    fs::create_symlink(ws_.base() / "home", ws_.base() / "home-link");
    std::ofstream(ws_.base() / "file.txt") << "x";
    home_ = (ws_.base() / "home").string();
  }
  std::string at(const char* rel) const { return (ws_.base() / rel).string(); }
  TempWorkspace ws_;
  std::optional<std::string> home_;
};

// The same folder is refused as home and accepted without a home or with a home that does not
// resolve; denied names are refused in either letter case and at any depth, while a name such as
// src is accepted.
TEST_F(ChosenFolder, RefusalsInOrder) {
  // Canonical, so rows reached through home-link compare against the resolved path.
  const fs::path base = *canonical_folder_path(ws_.base());
  const struct {
    std::string chosen;
    std::optional<std::string> home;
    std::string want;  // the canonical path, or the error text
  } cases[] = {
      {"/", home_, kRefusedFolder},
      {at("home"), home_, kRefusedFolder},
      {at("home-link"), home_, kRefusedFolder},  // the home folder by another name
      {at("home/."), home_, kRefusedFolder},
      {at("home"), std::nullopt, (base / "home").string()},
      {at("home"), at("missing"), (base / "home").string()},
      {at("home/child"), home_, (base / "home/child").string()},
      {at("home-link/child"), home_, (base / "home/child").string()},
      {base.string(), home_, base.string()},
      {at("home/.git"), home_, kRefusedFolder},
      {at("home/.git/objects"), home_, kRefusedFolder},
      {at("home/AppData/Roaming/x"), home_, kRefusedFolder},
      {at("home/node_modules/pkg"), home_, kRefusedFolder},
      {at("home/NODE_MODULES/y"), home_, kRefusedFolder},
      {at("home/con"), home_, kRefusedFolder},
      {at("home/com1.backup"), home_, kRefusedFolder},
      {at("home/src"), home_, (base / "home/src").string()},
      {at("missing"), home_, "Folder unavailable"},
      {at("file.txt"), home_, "Folder unavailable"},
      {"relative/path", home_, "Folder unavailable"},
  };
  for (const auto& c : cases) {
    auto r = check_chosen_folder(c.chosen, c.home);
    EXPECT_EQ(r.ok() ? r->string() : r.error(), c.want) << c.chosen;
  }
}

TEST_F(ChosenFolder, MountPointsAreRefused) {
  int found = 0;
  // Only paths whose device differs from their parent's count as mount points here; the rest of
  // the list is skipped on this machine.
  for (const char* mount : {"/proc", "/sys", "/dev", "/dev/shm", "/run"}) {
    struct stat self, parent;
    if (::stat(mount, &self) != 0 || ::stat(fs::path(mount).parent_path().c_str(), &parent) != 0 ||
        self.st_dev == parent.st_dev)
      continue;
    ++found;
    auto r = check_chosen_folder(mount, std::nullopt);
    EXPECT_EQ(r.ok() ? r->string() : r.error(), kRefusedFolder) << mount;
  }
  // A machine where none of these is a separate mount proves nothing, so the test is skipped
  // rather than passed.
  if (found == 0) GTEST_SKIP() << "no mount point on this machine";
}

// A folder bind-mounted elsewhere on the same device is a share root too; a
// folder inside it is not.
TEST_F(ChosenFolder, BindMountsOnTheSameDeviceAreRefused) {
  const fs::path base = *canonical_folder_path(ws_.base());
  fs::create_directories(base / "home/child/inner");
  fs::create_directories(base / "home/bound");
  // The lambda runs inside a private mount namespace; a non-empty return is the reason it could
  // not, and the test is then skipped.
  std::string skipped = testing::in_private_mount_namespace([&](const testing::BindMount& bind) {
    // home/child now also appears at home/bound on the same device, so a device comparison alone
    // would miss it: bound is refused, while inner below it and child itself are accepted.
    ASSERT_TRUE(bind(base / "home/child", base / "home/bound"));
    const struct {
      std::string chosen;
      std::string want;
    } cases[] = {
        {at("home/bound"), kRefusedFolder},
        {at("home/bound/inner"), (base / "home/bound/inner").string()},
        {at("home/child"), (base / "home/child").string()},
    };
    for (const auto& c : cases) {
      auto r = check_chosen_folder(c.chosen, std::nullopt);
      EXPECT_EQ(r.ok() ? r->string() : r.error(), c.want) << c.chosen;
    }
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A picker that cannot start, exits non-zero or ends by a signal fails even when it printed a
// valid path; empty or white-space output is a cancel; any other output goes through
// clean_chooser_output and check_chosen_folder.
TEST_F(ChosenFolder, PickerOutcomes) {
  const fs::path child = *canonical_folder_path(ws_.base() / "home/child");
  const struct {
    ScriptedDesktop::Answer answer;
    std::string want;  // "cancelled", a path or an error text
  } cases[] = {
      {error("no such program"), "Cannot open folder picker"},
      {ScriptedDesktop::exited(child.string(), 1), "Folder picker failed"},
      {ScriptedDesktop::signalled(), "Folder picker failed"},
      {ScriptedDesktop::exited(""), "cancelled"},
      {ScriptedDesktop::exited(" \n"), "cancelled"},
      {ScriptedDesktop::exited("\xEF\xBB\xBF" + at("home/child") + "\r\n"), child.string()},
      {ScriptedDesktop::exited(at("home")), kRefusedFolder},
      {ScriptedDesktop::exited("garbage\x01\xFF"), "Folder unavailable"},
  };
  for (const auto& c : cases) {
    ScriptedDesktop desktop;
    desktop.script_pick(c.answer);
    auto r = pick_workspace_folder(desktop, home_);
    // Folds the three outcomes into one string: the error, the path, or "cancelled".
    std::string got = !r.ok() ? r.error() : *r ? (*r)->string() : "cancelled";
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace mv
