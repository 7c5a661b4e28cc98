#include "workspace/path_rules.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/temp_workspace.h"

namespace mv {
namespace {

constexpr char kOutsidePermitted[] = "Path is outside permitted workspace files";
constexpr char kSeparators[] = "Use a relative workspace path with / separators";
constexpr char kLinked[] = "Linked files and junctions are not permitted";

struct NameCase {
  std::string name;
  bool refused;
};

TEST(CheckPathComponent, NameTable) {
  const NameCase cases[] = {
      // Device names, by the part before the first ".".
      {"CON", true},
      {"con.txt", true},
      {"Aux.tar.gz", true},
      {"LPT9.log", true},
      {"lpt9.md", true},
      {"COM1", true},
      {"nul", true},
      {"prn.", true},
      {"console.txt", false},
      {"com0", false},
      {"com10", false},
      {"lpt", false},
      {"xcon", false},
      // Denied names, whole name, any letter case.
      {".GIT", true},
      {"Node_Modules", true},
      {"AppData", true},
      {"CREDENTIALS.JSON", true},
      {".Quorl-Backups", true},
      {"ID_ED25519", true},
      {".netrc", true},
      {".github", false},
      {".gitignore", false},
      {"id_rsa.pub", false},
      {"credentials.yaml", false},
      {"env", false},
      {"git", false},
      // .env prefix and key-file endings, also on folders.
      {".Env.local", true},
      {".envrc", true},
      {".env", true},
      {"x.env", false},
      {"site.PEM", true},
      {"certs.pem", true},
      {"a.p12", true},
      {"b.PFX", true},
      {"c.key", true},
      {"site.pem.txt", false},
      {"pem", false},
      {"keys", false},
      // Only full lower-casing maps KELVIN SIGN to "k", so this is a key file.
      {"server.\xE2\x84\xAA"
       "ey",
       true},
      // U+0130 lower-cases to "i" + U+0307, so this is not id_rsa (simple mapping says it is).
      {"\xC4\xB0"
       "D_RSA",
       false},
      // Final sigma and multi-character mappings do not break the rule.
      {"\xCE\xA3\xCE\x91\xCE\xA3", false},
      {"STRA\xC3\x9F"
       "E",
       false},
      // Refused characters: C0, DEL, C1, bidi embedding/override/isolate.
      {"a\tb", true},
      {std::string("a\0b", 3), true},
      {"a\x1f", true},
      {"a\x7f", true},
      {"a\xC2\x85", true},
      {"a\xC2\x9F", true},
      {"a\xE2\x80\xAA", true},
      {"evil\xE2\x80\xAEtxt.exe", true},
      {"a\xE2\x81\xA6", true},
      {"a\xE2\x81\xA9", true},
      // Each refused range from its first to its last code point, and its neighbours.
      {"a\x01", true},
      {"a b", false},
      {"a~", false},
      {"a\xC2\x80", true},
      {"a\xE2\x80\xAB", true},
      {"a\xE2\x80\xAC", true},
      {"a\xE2\x80\xAD", true},
      {"a\xE2\x80\xAF", false},
      {"a\xE2\x81\xA5", false},
      {"a\xE2\x81\xA7", true},
      {"a\xE2\x81\xA8", true},
      {"a\xC2\xA0", false},
      {"a\xE2\x80\x8F", false},
      {"a\xE2\x81\xAA", false},
      {"a\xE2\x80\xA9", false},
      // Bytes that are not UTF-8 have no name the service could send back.
      {"a\xFF", true},
      {"\xC0\xAF", true},
      {"\xED\xA0\x80", true},
      {"README.md", false},
      {"", false},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(is_refused_path_component(c.name), c.refused) << "name: " << c.name;
}

// Every entry of the three tables, in its own and upper-case spelling, and names one
// character away from it that must stay allowed: a mistyped entry fails here.
TEST(CheckPathComponent, EveryTableEntryAndItsNearMisses) {
  const std::string devices[] = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                 "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                 "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  const std::string denied[] = {
      ".git",    ".ssh",         ".aws",           ".azure",      ".secrets",        ".codex",
      ".agents", "node_modules", ".quorl-backups", "appdata",     ".npmrc",          ".pypirc",
      ".netrc",  "id_rsa",       "id_ed25519",     "credentials", "credentials.json"};
  const std::string suffixes[] = {".pem", ".key", ".p12", ".pfx"};
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<NameCase> cases;
  for (const std::string& d : devices) {
    for (const std::string& name : {d, upper(d), d + ".txt", upper(d) + ".tar.gz", d + ".x.y"})
      cases.push_back({name, true});
    for (const std::string& name : {"x" + d, d + "x", d + "0", d + "x.txt", d.substr(1)})
      cases.push_back({name, false});
  }
  for (const std::string& n : denied) {
    for (const std::string& name : {n, upper(n)}) cases.push_back({name, true});
    for (const std::string& name : {"x" + n, n + "x", n + ".txt", n.substr(0, n.size() - 1)})
      cases.push_back({name, false});
  }
  for (const std::string& x : suffixes) {
    for (const std::string& name : {"a" + x, "A" + upper(x), x, "a.b" + x})
      cases.push_back({name, true});
    for (const std::string& name : {"a" + x + "x", "a" + x.substr(1), "a" + x.substr(0, 3)})
      cases.push_back({name, false});
  }
  for (const NameCase& c : cases)
    EXPECT_EQ(is_refused_path_component(c.name), c.refused) << "name: " << c.name;
}

struct ResolveCase {
  std::string relative;
  AllowRoot allow_root;
  std::string expected;  // the error text, or "=" + the relative path it resolves to
};

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_.write("docs/readme.md", "hi");
    ws_.mkdir("sub/inner");
    ws_.write("outside_file", "x");
    std::filesystem::create_directory(ws_.outside() / "dir");
    ws_.link("lnk", ws_.root() / "sub");
    ws_.link("out", ws_.outside());
    ws_.link("dangling", ws_.base() / "nothing-here");
    ws_.link("sub/inner/file_link", ws_.root() / "docs/readme.md");
  }
  TempWorkspace ws_;
};

TEST_F(ResolveTest, PathTable) {
  const std::string piece99(99, 'n');
  std::string exactly_1000;
  while (exactly_1000.size() + 100 < 1000) exactly_1000 += piece99 + "/";
  exactly_1000 += std::string(1000 - exactly_1000.size(), 'z');
  ASSERT_EQ(exactly_1000.size(), 1000u);

  const ResolveCase cases[] = {
      {"", AllowRoot::kYes, "="},
      {".", AllowRoot::kYes, "="},
      {"", AllowRoot::kNo, kOutsidePermitted},
      {".", AllowRoot::kNo, kOutsidePermitted},
      {"./a", AllowRoot::kYes, kOutsidePermitted},
      {"docs/readme.md", AllowRoot::kNo, "=docs/readme.md"},
      {"new/dir/file.txt", AllowRoot::kNo, "=new/dir/file.txt"},
      {"docs/readme.md/below", AllowRoot::kNo, "=docs/readme.md/below"},
      {"..", AllowRoot::kNo, kOutsidePermitted},
      {"docs/../../x", AllowRoot::kNo, kOutsidePermitted},
      {"/a", AllowRoot::kNo, kOutsidePermitted},
      {"a/", AllowRoot::kNo, kOutsidePermitted},
      {"a//b", AllowRoot::kNo, kOutsidePermitted},
      {"/", AllowRoot::kYes, kOutsidePermitted},
      {"a\\b", AllowRoot::kNo, kSeparators},
      {"C:/x", AllowRoot::kNo, kSeparators},
      {"notes.txt:meta", AllowRoot::kNo, kSeparators},
      {std::string("a\0b", 3), AllowRoot::kNo, kSeparators},
      {exactly_1000, AllowRoot::kNo, "=" + exactly_1000},
      {exactly_1000 + "z", AllowRoot::kNo, kSeparators},
      // Separator rule first even when a piece would be refused too.
      {".git/" + std::string(1000, 'a'), AllowRoot::kNo, kSeparators},
      {"docs/readme.", AllowRoot::kNo, kOutsidePermitted},
      {"docs/readme.md ", AllowRoot::kNo, kOutsidePermitted},
      {"con.txt", AllowRoot::kNo, kOutsidePermitted},
      {"src/LPT9.log", AllowRoot::kNo, kOutsidePermitted},
      {".GIT/config", AllowRoot::kNo, kOutsidePermitted},
      {"Node_Modules/x/y.js", AllowRoot::kNo, kOutsidePermitted},
      {".Env.local", AllowRoot::kNo, kOutsidePermitted},
      {"AppData/z", AllowRoot::kNo, kOutsidePermitted},
      {"keys/site.PEM", AllowRoot::kNo, kOutsidePermitted},
      {"certs.pem/readme.md", AllowRoot::kNo, kOutsidePermitted},
      {"a\tb", AllowRoot::kNo, kOutsidePermitted},
      {"x\xE2\x80\xAE", AllowRoot::kNo, kOutsidePermitted},
      {".github/workflows/ci.yml", AllowRoot::kNo, "=.github/workflows/ci.yml"},
      {"x\xE2\x80\x8F", AllowRoot::kNo, "=x\xE2\x80\x8F"},
      // Links, wherever they point, at the end or on the way.
      {"lnk", AllowRoot::kNo, kLinked},
      {"lnk/inner", AllowRoot::kNo, kLinked},
      {"out", AllowRoot::kYes, kLinked},
      {"out/dir/x", AllowRoot::kNo, kLinked},
      {"dangling", AllowRoot::kNo, kLinked},
      {"sub/inner/file_link", AllowRoot::kNo, kLinked},
      // The first offending piece decides.
      {"lnk/.git/config", AllowRoot::kNo, kLinked},
      {".git/lnk", AllowRoot::kNo, kOutsidePermitted},
      {"sub/inner/file_link/a\\b", AllowRoot::kNo, kSeparators},
  };
  for (const ResolveCase& c : cases) {
    Result<std::filesystem::path> got =
        resolve_workspace_path(ws_.root(), c.relative, c.allow_root);
    if (c.expected.starts_with("=")) {
      ASSERT_TRUE(got.ok()) << c.relative << ": " << got.error();
      std::filesystem::path want = ws_.root();
      if (c.expected.size() > 1) want /= c.expected.substr(1);
      EXPECT_EQ(got->native(), want.native()) << c.relative;
    } else {
      ASSERT_FALSE(got.ok()) << c.relative << " resolved to " << got->native();
      EXPECT_EQ(got.error(), c.expected) << c.relative;
    }
  }
}

// Listing checks each entry through the folder it holds; the verdict must be
// the full resolution's for every kind of name.
TEST_F(ResolveTest, EntryCheckThroughTheHeldFolderAgreesWithTheFullResolution) {
  ws_.write("sub/plain.txt", "x");
  ws_.write("sub/trailing.", "x");
  ws_.write("sub/trailing ", "x");
  ws_.write("sub/.env.local", "x");
  ws_.mkdir("sub/node_modules");
  ws_.link("sub/to_outside", ws_.outside());
  const std::string long_name(250, 'l');
  ws_.write("sub/" + long_name, "x");
  // The deep folder brings the longer names past the 1,000-byte path limit.
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                           std::string(200, 'f') + "/" + std::string(200, 'g');
  for (const std::string& folder : std::vector<std::string>{"sub", "sub/inner", deep}) {
    ws_.mkdir(folder);
    auto dir = resolve_workspace_path(ws_.root(), folder, AllowRoot::kYes);
    ASSERT_TRUE(dir.ok()) << dir.error();
    UniqueFd held(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    for (const std::string& name : std::vector<std::string>{
             "plain.txt", "trailing.", "trailing ", ".env.local", "node_modules", "to_outside",
             "file_link", "missing", "a:b", "con", long_name}) {
      const std::string rel = folder + "/" + name;
      const Result<std::filesystem::path> full =
          resolve_workspace_path(ws_.root(), rel, AllowRoot::kNo);
      EXPECT_EQ(entry_passes_path_rules(held, rel, name), full.ok()) << rel.size() << " " << name;
      // A refusal gives the full resolution's reason as well.
      const Result<WorkspaceEntry> entry = check_entry(held, rel, name);
      EXPECT_EQ(entry.ok() ? "" : entry.error(), full.ok() ? "" : full.error())
          << rel.size() << " " << name;
    }
  }
}

TEST_F(ResolveTest, RootThatChangedIsRefusedBeforeThePath) {
  const std::filesystem::path root = ws_.root();
  const std::filesystem::path moved = ws_.base() / "ws2";
  auto refusal = [&] { return resolve_workspace_path(root, "docs/readme.md", AllowRoot::kNo); };

  std::filesystem::rename(root, moved);
  EXPECT_EQ(refusal().error(), "Workspace unavailable");
  // A link in the root's place that leads to the moved folder.
  std::filesystem::create_symlink(moved, root);
  EXPECT_EQ(refusal().error(), "Workspace moved or became a linked folder; select it again");
  // Even the root itself is refused then.
  EXPECT_EQ(resolve_workspace_path(root, "", AllowRoot::kYes).error(),
            "Workspace moved or became a linked folder; select it again");
  std::filesystem::remove(root);

  // An ancestor renamed in letter case only: on a case-sensitive file system the old
  // path names nothing; on a case-blind one the canonical form differs.
  std::filesystem::rename(moved, root);
  const std::filesystem::path base = ws_.base();
  const std::filesystem::path upper = base.parent_path() / (base.filename().string() + "X");
  std::filesystem::rename(base, upper);
  EXPECT_EQ(refusal().error(), "Workspace unavailable");
  std::filesystem::rename(upper, base);
  EXPECT_TRUE(refusal().ok());

  // A root that is no longer a folder at all.
  std::filesystem::remove_all(root);
  std::ofstream(root.native()) << "file";
  EXPECT_EQ(refusal().error(), "Workspace unavailable");
}

TEST_F(ResolveTest, RootGivenInAnotherSpellingIsRefused) {
  // A root that is not canonical (a trailing separator, a link on the way) never matches.
  const std::filesystem::path linked_base = ws_.outside() / "to-base";
  std::filesystem::create_symlink(ws_.base(), linked_base);
  for (const std::filesystem::path& root :
       {linked_base / "ws", std::filesystem::path(ws_.root().native() + "/"),
        ws_.root() / "sub" / ".."}) {
    Result<std::filesystem::path> got = resolve_workspace_path(root, "docs", AllowRoot::kNo);
    ASSERT_FALSE(got.ok()) << root;
    EXPECT_EQ(got.error(), "Workspace moved or became a linked folder; select it again");
  }
}

TEST(PathLiesUnder, ComparesWholeNamesExactly) {
  EXPECT_TRUE(path_lies_under("/w/site", "/w/site"));
  EXPECT_TRUE(path_lies_under("/w/site/a/b", "/w/site"));
  EXPECT_FALSE(path_lies_under("/w/site2", "/w/site"));
  EXPECT_FALSE(path_lies_under("/w/Site/a", "/w/site"));
  EXPECT_FALSE(path_lies_under("/w", "/w/site"));
  auto relative = [](const char* path, const char* root) {
    Result<std::string> below = relative_under(path, root);
    return below.ok() ? *below : "(" + below.error() + ")";
  };
  EXPECT_EQ(relative("/w/site/a/b", "/w/site"), "a/b");
  EXPECT_EQ(relative("/w/site", "/w/site"), "");
  EXPECT_EQ(relative("/w/site2/a", "/w/site"), "(Path leaves the workspace)");
}

}  // namespace
}  // namespace mv
