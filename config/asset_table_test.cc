/*
 * These tests build a table from a temporary folder of five files through build_asset_table and
 * to_asset_table. They check byte-exact lookups, key order, policy-hash order and the
 * inline-script scanner. The last test compares the table compiled into the program against the ui
 * folder on disk.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/asset_table_builder.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// MV_SOURCE_DIR locates icons/ and ui/; without it the tests assume they run from the source tree
// root.
fs::path source_dir() {
  const char* dir = std::getenv("MV_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

class AssetFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // libsodium must be initialised before sha256_source hashes anything.
    ASSERT_GE(sodium_init(), 0);
    // A real binary file checks that non-text bytes survive compression and lookup; more than 8
    // bytes rules out an empty or truncated read.
    png_ = read_file(source_dir() / "icons/16x16.png");
    ASSERT_GT(png_.size(), 8u);
    write(dir_ / "index.html", kPage);
    write(dir_ / "app.js", "console.log('app');\n");
    write(dir_ / "empty.js", "");
    write(dir_ / "style.css", "body{margin:0}");
    write(dir_ / "img/pic.png", png_);
  }

  AssetTable build() {
    auto built = build_asset_table(dir_);
    EXPECT_TRUE(built.ok());
    return to_asset_table(std::move(built).value());
  }

  static constexpr std::string_view kPage =
      "<!doctype html><html><head><title>t</title></head><body>"
      "<script src=\"app.js\"></script><script>document.title='inline';</script>"
      "</body></html>";
  testing::ScopedTempFolder folder_{"mv-assets-"};
  fs::path dir_ = folder_.path();
  std::string png_;
};

TEST_F(AssetFolder, ServesEveryFileUnderItsSlashKeyByteForByte) {
  AssetTable table = build();
  EXPECT_EQ(table.get("/index.html"), std::string(kPage));
  EXPECT_EQ(table.get("/img/pic.png"), png_);
  EXPECT_EQ(table.get("/empty.js"), std::string());
  EXPECT_EQ(table.get("/style.css"), std::string("body{margin:0}"));
  // Lookup is exact and case-sensitive: keys need the leading slash, and folders such as /img are
  // not entries.
  for (const char* missing : {"index.html", "/INDEX.html", "/img", "/img/", "", "/nope.js"}) {
    EXPECT_FALSE(table.get(missing)) << missing;
  }
  std::vector<std::string> keys;
  // Iteration follows the builder's sort by key, which get's binary search relies on.
  for (const auto& e : table) keys.emplace_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/app.js", "/empty.js", "/img/pic.png", "/index.html",
                                            "/style.css"}));
}

TEST_F(AssetFolder, HashesScriptsSortedThenThePagesInlineScripts) {
  AssetTable table = build();
  const std::string empty_hash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
  auto hashes = table.csp_hashes("/index.html");
  // The two script files app.js and empty.js come first, then the one inline script of kPage; the
  // script with src adds no hash.
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.begin() + 2));
  EXPECT_NE(std::find(hashes.begin(), hashes.begin() + 2, empty_hash), hashes.begin() + 2);
  EXPECT_EQ(hashes[2], sha256_source("document.title='inline';"));
  // Each hash is 8 characters of prefix, 44 of Base64 for 32 digest bytes and a closing quote, 53
  // in all.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
  // A page without an entry gets only the script files' hashes.
  EXPECT_EQ(table.csp_hashes("/other.html").size(), 2u);

  // A file in a subfolder checks that script-file hashes stay sorted ahead of the page's, and that
  // the inline hash is unchanged.
  write(dir_ / "lib/zz.js", "var zz = 1;");
  AssetTable grown = build();
  auto more = grown.csp_hashes("/index.html");
  ASSERT_EQ(more.size(), 4u);
  EXPECT_TRUE(std::is_sorted(more.begin(), more.begin() + 3));
  EXPECT_NE(std::find(more.begin(), more.begin() + 3, sha256_source("var zz = 1;")),
            more.begin() + 3);
  EXPECT_EQ(more[3], hashes[2]);
}

TEST(InlineScripts, FindsExactlyTheScriptElementsWithoutSrc) {
  struct Case {
    std::string_view html;
    std::vector<std::string_view> scripts;
  };
  // The cases cover case-insensitive tags, src in any spelling, comments, look-alike tag names,
  // '>' inside a quoted attribute, end tags that do not close the script, and text left
  // unterminated at end of input.
  const Case cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<SCRIPT type=\"module\">b()</SCRIPT >", {"b()"}},
      {"<script src=\"x.js\"></script>", {}},
      {"<script defer SRC=x.js>ignored</script>", {}},
      {"<!-- <script>c()</script> --><p>", {}},
      {"<scripts>no</scripts><noscript>no</noscript>", {}},
      {"<script data-x=\"a>b\">d()</script><script>\n</script>", {"d()", "\n"}},
      {"<script>if (a < b) x('</scrip')</script>", {"if (a < b) x('</scrip')"}},
      {"<script>unterminated", {"unterminated"}},
      {"<script>x('</scripts>')</script >", {"x('</scripts>')"}},
      {"<script>a()</SCRIPT/><script>b()</script\n>", {"a()", "b()"}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST_F(AssetFolder, InlineScriptsHashAsTheEngineReadsThemWhateverTheLineEnds) {
  // The engine hashes the parsed text, in which CR LF and a lone CR are LF.
  write(dir_ / "index.html", "<!doctype html><script>a();\r\nb();\rc();\r\n</script>\r\n");
  AssetTable table = build();
  auto hashes = table.csp_hashes("/index.html");
  // There are three hashes because only index.html is rewritten, while app.js and empty.js remain.
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes[2], sha256_source("a();\nb();\nc();\n"));
}

TEST(AssetTable, MissingFolderFailsTheBuildAndCorruptStreamsServeNothing) {
  auto built = build_asset_table("/nonexistent/mv-ui");
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "no page folder at /nonexistent/mv-ui");

  static const std::uint8_t kGarbage[] = {0xde, 0xad, 0xbe, 0xef};
  // The recorded size of 10 is never reached because the bytes are no valid stream, so get returns
  // none rather than partial output.
  static const AssetEntry kEntries[] = {{"/x.js", kGarbage, 10}};
  // No owner is needed because the spans view static arrays.
  AssetTable table(kEntries, {}, {});
  EXPECT_FALSE(table.get("/x.js"));
}

TEST(EmbeddedAssetTable, HoldsEveryFileOfUiAsItIsOnDisk) {
  const fs::path ui = source_dir() / "ui";
  AssetTable table = embedded_asset_table();
  size_t files = 0;
  // Without a ui folder the embedded table must hold no entries, since files stays 0.
  if (fs::is_directory(ui)) {
    for (const auto& e : fs::recursive_directory_iterator(ui)) {
      if (!e.is_regular_file()) continue;
      ++files;
      std::string key = "/" + e.path().lexically_relative(ui).generic_string();
      EXPECT_EQ(table.get(key), read_file(e.path())) << key;
    }
  }
  EXPECT_EQ(table.entries().size(), files);
}

}  // namespace
}  // namespace mv
