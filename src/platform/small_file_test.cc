/*
 * Tests read_small_file on an ordinary file longer than a single read and on a kernel file from
 * /proc. It also tests paths that fail, checking that each error carries the system's code and
 * message.
 */
#include "platform/small_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/temp_folder.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

TEST(SmallFileTest, ReadsTheWholeTextPastOneChunk) {
  Result<fs::path> folder = make_private_temp_folder("mv-sf-");
  ASSERT_TRUE(folder.ok()) << folder.error();
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::to_string(i) + "\n";
  std::ofstream(*folder / "list", std::ios::binary) << text;
  Result<std::string> read = read_small_file(*folder / "list");
  // Removed before the asserts, so a failed read does not leave the folder behind.
  remove_folder_tree(*folder);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, text);
}

TEST(SmallFileTest, KernelFilesAreReadToTheirEnd) {
  Result<std::string> status = read_small_file("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error();
  // The Threads line comes after many other lines, so finding it shows the read did not stop
  // early.
  EXPECT_NE(status->find("\nThreads:"), std::string::npos);
}

TEST(SmallFileTest, FailuresCarryTheSystemsReason) {
  const struct {
    const char* path;
    std::errc reason;
  } cases[] = {
      {"/proc/self/no-such-file", std::errc::no_such_file_or_directory},
      {"/proc/self", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    Result<std::string> read = read_small_file(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.code(), c.reason) << c.path;
    // The message must be exactly the standard text for the code, with nothing added.
    EXPECT_EQ(read.error(), std::make_error_code(c.reason).message()) << c.path;
  }
}

}  // namespace
}  // namespace mv::platform
