/*
 * Tests the lookup queries in a private temporary folder that SetUp fills and TearDown removes.
 * The folder holds an owner-executable script, a text file without execute bits, a link to the
 * script and a subfolder. One test walks a table of these names through is_runnable_file and
 * checks each error's text and code. The other resolves a path through '..' and the link, and
 * checks that a missing name reports ENOENT.
 */
#include "platform/program_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/temp_folder.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

class ProgramLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<fs::path> made = make_private_temp_folder("mv-pl-");
    ASSERT_TRUE(made.ok()) << made.error();
    folder_ = *made;
    std::ofstream(folder_ / "tool") << "#!/bin/sh\n";
    fs::permissions(folder_ / "tool", fs::perms::owner_all);
    std::ofstream(folder_ / "notes") << "text\n";
    // No execute bit, so faccessat answers EACCES for notes.
    fs::permissions(folder_ / "notes", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(folder_ / "tool", folder_ / "link");
    fs::create_directory(folder_ / "inner");
  }
  void TearDown() override { remove_folder_tree(folder_); }
  fs::path folder_;
};

TEST_F(ProgramLookupTest, RunnableFilesAndTheReasonOthersAreNot) {
  const struct {
    const char* name;
    const char* text;  // null: runnable
    std::error_code code;
  } cases[] = {
      {"tool", nullptr, {}},
      {"link", nullptr, {}},
      {"missing", "No such file or directory",
       std::make_error_code(std::errc::no_such_file_or_directory)},
      {"notes", "Permission denied", std::make_error_code(std::errc::permission_denied)},
      {"inner", "not a regular file", {}},
  };
  // Text and code are read only for failures; inner expects an empty code because its error does
  // not come from errno.
  for (const auto& c : cases) {
    Status runnable = is_runnable_file(folder_ / c.name);
    ASSERT_EQ(runnable.ok(), c.text == nullptr) << c.name;
    if (runnable.ok()) continue;
    EXPECT_EQ(runnable.error(), c.text) << c.name;
    EXPECT_EQ(runnable.code(), c.code) << c.name;
  }
}

TEST_F(ProgramLookupTest, CanonicalPathResolvesLinksOrSaysWhyNot) {
  // inner/.. leads back to folder_, so realpath must undo the '..' and then follow link to tool.
  Result<fs::path> through_link = canonical_path(folder_ / "inner" / ".." / "link");
  ASSERT_TRUE(through_link.ok()) << through_link.error();
  EXPECT_EQ(*through_link, fs::canonical(folder_ / "tool"));
  Result<fs::path> missing = canonical_path(folder_ / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace mv::platform
