/*
 * Checks a new folder's place, name, mode and uniqueness. Then checks that removal takes nested
 * contents and a symbolic link without touching the link's target.
 */
#include "platform/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

TEST(TempFolderTest, MakesAPrivateFolderThatRemovesWithAllItHolds) {
  Result<fs::path> made = make_private_temp_folder("mv-tf-");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->parent_path(), fs::temp_directory_path());
  const std::string name = made->filename().string();
  EXPECT_EQ(name.substr(0, 6), "mv-tf-");
  // Six prefix characters plus six random ones give twelve.
  EXPECT_EQ(name.size(), 12u);
  struct stat st;
  ASSERT_EQ(::lstat(made->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  Result<fs::path> other = make_private_temp_folder("mv-tf-");
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE(*made, *other);

  fs::create_directory(*made / "inner");
  std::ofstream(*made / "inner" / "file") << "bytes";
  fs::create_directory_symlink(*other, *made / "link");
  remove_folder_tree(*made);
  // symlink_status tests the path itself, so a leftover link there would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(*made)));
  EXPECT_TRUE(fs::is_directory(*other));  // a link inside is not followed
  remove_folder_tree(*other);
  EXPECT_FALSE(fs::exists(fs::symlink_status(*other)));
}

}  // namespace
}  // namespace mv::platform
