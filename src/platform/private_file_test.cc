/*
 * Tests the private-file helpers in a fresh temporary folder per test. It covers reads bounded to
 * 8 bytes on regular, oversized, linked, FIFO, folder and missing paths, and folders made and
 * tightened to 0700. It also checks that replacement gives a 0600 file, replaces a planted link
 * rather than its target, and leaves no temporary behind.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

class PrivateFileTest : public ::testing::Test {
 protected:
  void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string slurp(const fs::path& p) { return mv::testing::read_file(p); }
  static mode_t mode_of(const fs::path& p) {
    struct stat st;
    // Keeps only the permission bits; 0 when the path cannot be read, and lstat gives a link its
    // own mode.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  mv::testing::ScopedTempFolder folder_{"mv-pf-"};
  // dir_ is declared after folder_, so it is initialised from a folder that already exists.
  fs::path dir_ = folder_.path();
};

TEST_F(PrivateFileTest, ReadRegularFileRefusesAllButASmallRegularFile) {
  write(dir_ / "exact", "12345678");
  write(dir_ / "large", "123456789");
  // Opening this link with O_NOFOLLOW fails with ELOOP, the too_many_symbolic_link_levels case
  // below.
  fs::create_symlink(dir_ / "exact", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  const struct {
    const char* name;
    std::errc error;  // {}: read
  } cases[] = {
      {"exact", {}},
      {"large", std::errc::file_too_large},
      {"link", std::errc::too_many_symbolic_link_levels},
      {"fifo", std::errc::invalid_argument},  // and no wait for a writer
      {"folder", std::errc::is_a_directory},
      {"missing", std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    // A limit of 8 lets the 8-byte file through, while the 9-byte one exceeds it by one.
    Result<std::string> got = read_regular_file(dir_ / c.name, 8);
    if (c.error == std::errc{}) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, "12345678");
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.code(), c.error) << c.name << ": " << got.error();
    }
  }
}

TEST_F(PrivateFileTest, PrivateFolderIsMadeAndTightened) {
  const fs::path nested = dir_ / "a" / "b";
  EXPECT_TRUE(make_private_folder(nested).ok());
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u) << "a parent made on the way";
  // A folder made earlier with the usual mode is restricted too.
  ASSERT_EQ(::chmod(nested.c_str(), 0755), 0);
  EXPECT_TRUE(make_private_folder(nested).ok());
  EXPECT_EQ(mode_of(nested), 0700u);
  write(dir_ / "file", "x");
  // mkdir meets an existing name here, and the stat that follows finds a regular file.
  EXPECT_FALSE(make_private_folder(dir_ / "file").ok());
  EXPECT_FALSE(make_private_folder(dir_ / "file" / "below").ok());
}

TEST_F(PrivateFileTest, ReplaceFileWritesAPrivateFileAndNeverThroughALink) {
  const fs::path file = dir_ / "f";
  write(file, "old contents, longer");
  // 0644 differs from the temporary's 0600, so the mode check below shows the file was replaced.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_TRUE(replace_file(file, "new", ".f-").ok());
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);

  // A link planted at the path is replaced itself; its target stays as it was.
  const fs::path elsewhere = dir_ / "elsewhere";
  write(elsewhere, "theirs");
  fs::remove(file);
  fs::create_symlink(elsewhere, file);
  EXPECT_TRUE(replace_file(file, "ours", ".f-").ok());
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(slurp(file), "ours");
  EXPECT_EQ(slurp(elsewhere), "theirs");

  std::size_t names = 0;
  // Only file and elsewhere should remain; a leftover temporary would make three.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++names;
  EXPECT_EQ(names, 2u) << "a temporary was left behind";
}

}  // namespace
}  // namespace mv::platform
