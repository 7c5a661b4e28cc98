/*
 * Drives search_workspace through temporary workspaces and compares its JSON output whole, so the
 * order of keys and of matches is part of every check. The cases cover query length in characters,
 * how lines, line endings and letter case decide a match, what the walk passes over, the depth
 * limit, the walk order, and the limits on entries and matches. The tests that depend on order
 * read the file system's listing order with listed and build their expectations from it, rather
 * than assuming a sorted order.
 */
#include "workspace/workspace_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_workspace.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// Names of a folder in the order the file system lists them.
std::vector<std::string> listed(const fs::path& folder) {
  std::vector<std::string> names;
  // The tests take this order to be the one the search's own listing meets.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

std::vector<std::string> paths_of(const Json& result) {
  std::vector<std::string> paths;
  // This keeps only the paths, in match order; lines and texts are compared elsewhere.
  for (const Json& match : result["matches"]) paths.push_back(match["path"]);
  return paths;
}

TEST(WorkspaceSearchTest, QueryLength) {
  TempWorkspace ws;
  ws.write("a.txt", "x");
  const std::string too_long = "Search text must contain 1–200 characters";
  EXPECT_EQ(search_workspace(ws.root(), "").error(), too_long);
  // This is 201 one-byte characters, one past kMaxQueryChars.
  EXPECT_EQ(search_workspace(ws.root(), std::string(201, 'q')).error(), too_long);
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xe6\xbc\xa2";  // 200 characters of 3 bytes
  // Length counts code points, not bytes, so 600 bytes making 200 characters pass; a.txt simply
  // holds no match.
  Result<Json> r = search_workspace(ws.root(), wide);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"matches":[]})");
  // One more character makes 201.
  EXPECT_EQ(search_workspace(ws.root(), wide + "\xe6\xbc\xa2").error(), too_long);
}

TEST(WorkspaceSearchTest, LinesAndLetterCase) {
  TempWorkspace ws;
  struct Case {
    std::string name, content, query;
    std::vector<std::pair<int, std::string>> expected;  // line, text
  };
  // These are 299 one-byte characters, a two-byte character, then 700 more. The 300-character cut
  // ends just after the two-byte character, so the kept text ends on a whole character.
  const std::string long_line = std::string(299, 'a') + "\xc3\xa9" + std::string(700, 'b');
  const Case cases[] = {
      {"stored case reported", "x\ngrand_TOTAL = 0\n", "Total", {{2, "grand_TOTAL = 0"}}},
      {"one match per line", "total total total\n", "total", {{1, "total total total"}}},
      {"no extra line after the last feed", "a\nb\n", "b", {{2, "b"}}},
      {"last line without feed", "a\nb", "b", {{2, "b"}}},
      {"CR LF endings", "one\r\ntwo\r\n", "o", {{1, "one"}, {2, "two"}}},
      {"CR elsewhere stays", "x\ry\n", "x\ry", {{1, "x\ry"}}},
      {"CR of a CR LF ending is no part of the line", "ab\r\n", "b\r", {}},
      {"query across lines never matches", "a\nb\n", "a\nb", {}},
      {"cut to 300 characters", long_line, "b", {{1, std::string(299, 'a') + "\xc3\xa9"}}},
      {"full lower-casing",
       "STRASSE und \xc4\xb0stanbul\n",
       "i\xcc\x87stanbul",
       {{1, "STRASSE und \xc4\xb0stanbul"}}},
      {"final sigma",
       "\xce\x9f\xce\x94\xce\x9f\xce\xa3\n",
       "\xce\xbf\xce\xb4\xce\xbf\xcf\x82",
       {{1, "\xce\x9f\xce\x94\xce\x9f\xce\xa3"}}},
      {"query lower-cased too", "mixed Case\n", "CASE", {{1, "mixed Case"}}},
      {"only letters change", "x@[`{AZaz0\n", "@[`{azaz", {{1, "x@[`{AZaz0"}}},
      {"neighbours of letters stay apart", "@[@[@[@[@[@[\n", "`{", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh workspace, so no file from one case shows up in another case's
    // matches.
    TempWorkspace w;
    w.write("f.txt", c.content);
    Result<Json> r = search_workspace(w.root(), c.query);
    ASSERT_TRUE(r.ok()) << r.error();
    Json expected{{"matches", Json::array()}};
    for (const auto& [line, text] : c.expected)
      expected["matches"].push_back(Json{{"line", line}, {"path", "f.txt"}, {"text", text}});
    // Comparing the whole output also checks that no truncated key appears.
    EXPECT_EQ(r->dump(), expected.dump());
  }
}

TEST(WorkspaceSearchTest, PassesOverWhatCannotBeSearched) {
  TempWorkspace ws;
  ws.write("ok.txt", "needle\n");
  ws.write(".git/config", "needle\n");
  ws.write("node_modules/m/index.js", "needle\n");
  ws.write(".env", "needle\n");
  // The match sits in the first line, yet the file is expected to be passed over entirely.
  ws.write("big.txt", "needle\n" + std::string(70000, 'x'));
  // The explicit length keeps the zero bytes that the literal holds.
  ws.write("utf16.txt", std::string("\xff\xfen\0e\0e\0d\0l\0e\0", 14));
  // One byte that is not valid UTF-8 makes search_file skip the whole file, even though a match
  // comes before it.
  ws.write("bad.txt", "needle \xff\n");
  std::ofstream(ws.outside() / "o.txt") << "needle\n";
  ws.link("linked_dir", ws.outside());
  ws.link("linked.txt", ws.outside() / "o.txt");
  ASSERT_EQ(mkfifo(ws.at("fifo").c_str(), 0600), 0);
  // hard.txt lies in the root but has a second name outside, so the one-link rule in
  // open_checked_file drops it.
  fs::create_hard_link(ws.outside() / "o.txt", ws.at("hard.txt"));
  Result<Json> r = search_workspace(ws.root(), "needle");
  ASSERT_TRUE(r.ok()) << r.error();
  // Only ok.txt matches. The other entries are left out by the entry checks or by the open.
  EXPECT_EQ(r->dump(), R"({"matches":[{"line":1,"path":"ok.txt","text":"needle"}]})");
}

TEST(WorkspaceSearchTest, DepthOfElevenNames) {
  TempWorkspace ws;
  std::string eleven = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11";
  ws.write(eleven + "/in.txt", "needle\n");
  // name_count of the eleven-name folder is 11, within kMaxDepth, so that folder is pushed and
  // in.txt is read. d12 has 12 names and is never pushed.
  ws.write(eleven + "/d12/out.txt", "needle\n");
  Result<Json> r = search_workspace(ws.root(), "needle");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(paths_of(*r), std::vector<std::string>{eleven + "/in.txt"});
  // The depth cut is silent: it sets no truncated mark.
  EXPECT_FALSE(r->contains("truncated"));
}

// A folder's files are searched in listing order, while its sub-folders go on a stack and are
// taken from its end, so the last folder listed is walked first.
TEST(WorkspaceSearchTest, FilesFirstThenTheLastFolderFirst) {
  TempWorkspace ws;
  for (std::string top : {"a", "c", "e"}) {
    ws.write(top + "/f.txt", "needle\n");
    ws.write(top + "/inner/g.txt", "needle\n");
    ws.write(top + "/inner2/h.txt", "needle\n");
  }
  ws.write("b.txt", "needle\n");
  ws.write("d.txt", "needle\n");
  // The walk as the lists of this file system order it.
  std::vector<std::string> expected;
  // This mirrors that walk: files are added as listed, then sub-folders are visited in reverse.
  std::function<void(const std::string&)> walk = [&](const std::string& folder) {
    std::vector<std::string> folders;
    for (const std::string& name : listed(folder.empty() ? ws.root() : ws.at(folder))) {
      std::string relative = folder.empty() ? name : folder + "/" + name;
      if (fs::is_directory(ws.at(relative)))
        folders.push_back(relative);
      else
        expected.push_back(relative);
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) walk(*it);
  };
  walk("");
  Result<Json> r = search_workspace(ws.root(), "needle");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(paths_of(*r), expected);
  // This also checks that "matches" is the first key and that a match lists line before path.
  EXPECT_EQ(r->dump().find(R"({"matches":[{"line":1,"path":)"), 0u);
}

TEST(WorkspaceSearchTest, EntryAndMatchLimits) {
  {
    SCOPED_TRACE("600 files: the first 500 listed, no mark");
    TempWorkspace ws;
    for (int i = 0; i < 600; ++i) ws.write("f" + std::to_string(i) + ".txt", "plain\n");
    std::vector<std::string> order = listed(ws.root());
    // The needles sit at listing positions 0, 499, 500 and 599.
    for (int at : {0, 499, 500, 599}) ws.write(order[at], "needle\n");
    Result<Json> r = search_workspace(ws.root(), "needle");
    ASSERT_TRUE(r.ok()) << r.error();
    // kMaxListing takes only 500 entries of the folder. With exactly 500 examined, examined_ never
    // exceeds kMaxExamined, so there is no mark.
    EXPECT_EQ(paths_of(*r), (std::vector<std::string>{order[0], order[499]}));
    EXPECT_FALSE(r->contains("truncated"));
  }
  {
    SCOPED_TRACE("300 + 300: the 501st entry ends it");
    TempWorkspace ws;
    for (int i = 0; i < 300; ++i) ws.write("f" + std::to_string(i) + ".txt", "plain\n");
    for (int i = 0; i < 300; ++i) ws.write("sub/g" + std::to_string(i) + ".txt", "plain\n");
    std::vector<std::string> order = listed(ws.at("sub"));
    // Root: 301 entries examined; the sub-folder's 199th entry is the 500th in all.
    ws.write("sub/" + order[198], "needle\n");
    ws.write("sub/" + order[199], "needle\n");
    Result<Json> r = search_workspace(ws.root(), "needle");
    ASSERT_TRUE(r.ok()) << r.error();
    // order[198] is the 500th entry overall (301 + 199) and is searched. order[199] makes
    // examined_ 501, which ends the search with the mark before that file is read.
    EXPECT_EQ(paths_of(*r), std::vector<std::string>{"sub/" + order[198]});
    EXPECT_EQ((*r)["truncated"], true);
  }
  {
    SCOPED_TRACE("the 40th match ends it");
    TempWorkspace ws;
    std::string forty;
    // These are forty lines with one match each. The 40th match meets kMaxMatches and sets the
    // mark, even though nothing is left to search.
    for (int i = 0; i < 40; ++i) forty += "needle\n";
    ws.write("a.txt", forty);
    Result<Json> r = search_workspace(ws.root(), "needle");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["matches"].size(), 40u);
    EXPECT_EQ((*r)["matches"][39]["line"], 40);
    EXPECT_EQ((*r)["truncated"], true);
  }
}

TEST(WorkspaceSearchTest, RootThatIsGoneOrLinked) {
  TempWorkspace ws;
  fs::path root = ws.root();
  fs::remove_all(root);
  // A removed root fails at open_folder_without_links, whose error carries no reason from the
  // system.
  EXPECT_EQ(search_workspace(root, "x").error(), "Cannot verify workspace directory");
  // A link in the root's place is refused as outside.
  fs::create_directory_symlink(ws.outside(), root);
  EXPECT_EQ(search_workspace(root, "x").error(),
            "Linked file or path outside the selected workspace");
}

}  // namespace
}  // namespace mv
