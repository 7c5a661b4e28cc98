// Random paths built from the pieces that matter to the rules: whatever comes out of
// resolve_workspace_path lies under the root and consists only of permitted names.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <string>

#include "platform/file_info.h"
#include "support/temp_workspace.h"
#include "workspace/path_rules.h"

namespace mv {
namespace {

const std::array<std::string, 34> kPieces = {"a",
                                             "B",
                                             ".",
                                             "..",
                                             "",
                                             "/",
                                             "\\",
                                             ":",
                                             std::string(1, '\0'),
                                             "con",
                                             "Con.txt",
                                             ".git",
                                             ".env",
                                             "x.pem",
                                             "\xE2\x80\xAE",
                                             "\xC4\xB0",
                                             "\xE2\x84\xAA",
                                             "\xCE\xA3",
                                             " ",
                                             "\t",
                                             "lnk",
                                             "out",
                                             "sub",
                                             "file",
                                             "\xFF",
                                             "\xC5\xBF",
                                             std::string(120, 'l'),
                                             "nul",
                                             "\xC2\x85",
                                             "id_rsa",
                                             "KEY",
                                             ".key",
                                             "~",
                                             "-"};

const std::set<std::string> kResolveErrors = {
    "Use a relative workspace path with / separators",
    "Path is outside permitted workspace files",
    "Linked files and junctions are not permitted",
    "Path leaves the workspace",
};

std::string random_text(std::mt19937& rng, int max_pieces) {
  std::uniform_int_distribution<int> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (int n = count(rng); n > 0; --n) text += kPieces[pick(rng)];
  return text;
}

TEST(PathRulesProperty, ResolvedPathsStayUnderTheRootAndArePermitted) {
  TempWorkspace ws;
  ws.mkdir("sub/a");
  ws.write("file", "f");
  ws.link("lnk", ws.root() / "sub");
  ws.link("out", ws.outside());
  ws.link("sub/lnk", ws.outside());
  std::mt19937 rng(20260101);
  int resolved = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string relative = random_text(rng, 6);
    AllowRoot allow = i % 2 ? AllowRoot::kYes : AllowRoot::kNo;
    Result<std::filesystem::path> got = resolve_workspace_path(ws.root(), relative, allow);
    if (!got.ok()) {
      EXPECT_TRUE(kResolveErrors.count(got.error())) << got.error();
      continue;
    }
    if (allow == AllowRoot::kYes && (relative.empty() || relative == ".")) {
      EXPECT_EQ(*got, ws.root());
      continue;
    }
    ++resolved;
    // Nothing is normalised away: the result is the root and exactly the given names.
    Result<std::string> below = relative_under(*got, ws.root());
    ASSERT_TRUE(below.ok()) << relative;
    ASSERT_EQ(*below, relative) << relative;
    std::filesystem::path walked = ws.root();
    for (const auto& name : std::filesystem::path(relative)) {
      const std::string& piece = name.native();
      ASSERT_FALSE(piece.empty() || piece == "." || piece == ".." ||
                   is_refused_path_component(piece) || piece.back() == '.' || piece.back() == ' ')
          << relative;
      walked /= piece;
      Result<platform::FileInfo> info = platform::info_of_path(walked, platform::FollowLink::kNo);
      ASSERT_FALSE(info && info->type == platform::FileType::kSymlink) << relative;
    }
  }
  // The generator must reach the accepting side often enough to mean something.
  EXPECT_GT(resolved, 1000) << resolved;
}

TEST(PathRulesProperty, LetterCaseOfAsciiNamesNeverChangesTheVerdict) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string name = random_text(rng, 4);
    bool ascii = true;
    for (unsigned char c : name) ascii = ascii && c < 0x80;
    if (!ascii) {
      is_refused_path_component(name);  // must simply not crash on arbitrary bytes
      continue;
    }
    std::string upper = name, lower = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(is_refused_path_component(name), is_refused_path_component(upper)) << name;
    EXPECT_EQ(is_refused_path_component(name), is_refused_path_component(lower)) << name;
  }
}

}  // namespace
}  // namespace mv
