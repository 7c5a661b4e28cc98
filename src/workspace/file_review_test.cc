/*
 * Tests reading one workspace file: the digest against fixed inputs, a table of inspections over
 * real entries in a temporary workspace, the JSON a review becomes, and read_limited_file on pipes
 * and on a seeked file. Each table row also runs read_workspace_file and expects the same answer,
 * except that an absent review must become "File not found" there. Entries other than "f" are made
 * once before the loop, and "f" is rewritten for every row.
 */
#include "workspace/file_review.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/json.h"
#include "platform/unique_fd.h"
#include "support/temp_workspace.h"

namespace mv {
namespace {

// The digest of zero bytes: an empty file gets this real hash, never "absent", as the last check
// of InspectTable shows.
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), kEmptySha);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("The quick brown fox jumps over the lazy dog"),
            "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
}

// `expected` picks one of three checks for each row; rows that inspect another path still write
// `bytes` to "f", which matters only for "f/below".
struct ReviewCase {
  std::string name;
  std::string bytes;     // written to "f" unless `relative` names something else
  std::string relative;  // what is inspected
  std::string expected;  // error text, "absent", or "" for a review of `bytes`
};

class FileReviewTest : public ::testing::Test {
 protected:
  TempWorkspace ws_;
};

TEST_F(FileReviewTest, InspectTable) {
  const std::string bom_crlf = "\xEF\xBB\xBFline one\r\nline two\r\n";
  const std::string utf16 = std::string(
      "\xFF\xFE"
      "h\0i\0",
      6);
  // One byte over kMaxFileBytes and not UTF-8 anywhere, so only the order of the two checks
  // decides which error wins.
  const std::string big_invalid = std::string(65537, '\xFF');
  const ReviewCase cases[] = {
      {"empty file has a real hash", "", "f", ""},
      {"text", "hello\n", "f", ""},
      {"BOM and CR LF kept byte for byte", bom_crlf, "f", ""},
      {"exactly 64 KiB", std::string(65536, 'a'), "f", ""},
      {"NUL bytes are valid UTF-8", std::string("a\0b", 3), "f", ""},
      {"one byte over", std::string(65537, 'a'), "f", "File exceeds 64 KiB"},
      {"size is tested before UTF-8", big_invalid, "f", "File exceeds 64 KiB"},
      {"far over", std::string(3 << 20, 'a'), "f", "File exceeds 64 KiB"},
      {"invalid UTF-8", "ok\xC3(", "f", "File is not UTF-8 text"},
      {"UTF-16 with BOM", utf16, "f", "File is not UTF-8 text"},
      {"Latin-1", "caf\xE9", "f", "File is not UTF-8 text"},
      {"surrogate encoded", "\xED\xA0\x80", "f", "File is not UTF-8 text"},
      {"missing", "", "nope.txt", "absent"},
      {"missing folder", "", "no/such/dir.txt", "absent"},
      {"under a file", "x", "f/below", "absent"},
      {"folder", "", "dir", "Cannot open workspace file: permission denied"},
      {"root", "", "", "Path is outside permitted workspace files"},
      {"root dot", "", ".", "Path is outside permitted workspace files"},
      {"denied name", "", ".git/config", "Path is outside permitted workspace files"},
      {"link", "", "lnk", "Linked files and junctions are not permitted"},
      {"hard link", "", "hard", "Linked file or path outside the selected workspace"},
      {"FIFO", "", "fifo", "Not a regular file"},
  };
  // Entries a row cannot make with ws_.write (a folder, a symbolic link, a hard link and a FIFO)
  // are made once here, before the loop.
  ws_.mkdir("dir");
  ws_.write("target", "t");
  ws_.link("lnk", ws_.at("target"));
  std::filesystem::create_hard_link(ws_.at("target"), ws_.at("hard"));
  ASSERT_EQ(mkfifo(ws_.at("fifo").c_str(), 0600), 0);
  for (const ReviewCase& c : cases) {
    // Removed before each write so every row starts from its own bytes, whatever an earlier row
    // left in "f".
    std::filesystem::remove(ws_.at("f"));
    ws_.write("f", c.bytes);
    Result<FileReview> got = inspect_workspace_file(ws_.root(), c.relative);
    // An absent review carries empty content and the path exactly as passed, e.g.
    // "no/such/dir.txt".
    if (c.expected == "absent") {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_EQ(to_json(*got), (Json{{"content", ""}, {"hash", "absent"}, {"path", c.relative}}))
          << c.name;
      EXPECT_EQ(read_workspace_file(ws_.root(), c.relative).error(), "File not found") << c.name;
    } else if (c.expected.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_EQ(got->content, c.bytes) << c.name;
      EXPECT_EQ(got->hash, sha256_hex(c.bytes)) << c.name;
      EXPECT_EQ(got->path, c.relative);
      EXPECT_TRUE(read_workspace_file(ws_.root(), c.relative).ok()) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), c.expected) << c.name;
      EXPECT_EQ(read_workspace_file(ws_.root(), c.relative).error(), c.expected) << c.name;
    }
  }
  // A first name that does not exist also gives a review, not an error.
  EXPECT_EQ(inspect_workspace_file(ws_.root(), "absent/x")->hash, "absent");
  ws_.write("e", "");
  EXPECT_EQ(inspect_workspace_file(ws_.root(), "e")->hash, kEmptySha);
}

TEST_F(FileReviewTest, ReviewKeepsThePathAsGivenAndWritesSortedJson) {
  ws_.write("Docs/Readme.md", "# T\r\n");
  Result<FileReview> got = inspect_workspace_file(ws_.root(), "Docs/Readme.md");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(dump_json(to_json(*got)), R"({"content":"# T\r\n","hash":")" + sha256_hex("# T\r\n") +
                                          R"(","path":"Docs/Readme.md"})");
  // Letter case is not corrected: on this file system another spelling is absent.
  EXPECT_EQ(inspect_workspace_file(ws_.root(), "docs/README.md")->hash, "absent");
}

// 70000 bytes sit in the pipe; read_limited_file may ask for at most kMaxFileBytes + 1 = 65537, so
// 70000 - 65537 = 4463 bytes must remain afterwards.
TEST(ReadLimitedFile, NeverAsksForMoreThanOneBytePastTheLimit) {
  // A pipe shows exactly how much was taken: what is left must still be there.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);
  // The write below runs with no reader, so the pipe must hold all 70000 bytes at once; at least 1
  // << 17 = 131072 is enough.
  ASSERT_GE(fcntl(writer.get(), F_SETPIPE_SZ, 1 << 20), 1 << 17);
  const std::string sent(70000, 'p');
  ASSERT_EQ(write(writer.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  EXPECT_EQ(read_limited_file(reader).error(), "File exceeds 64 KiB");
  // Closing the writer means nothing more can arrive, so what the read below finds is all that was
  // left.
  writer.reset();
  char rest[8192];
  ssize_t left = read(reader.get(), rest, sizeof rest);
  EXPECT_EQ(left, 70000 - 65537);
}

TEST(ReadLimitedFile, ReadsFromTheCurrentPositionAndCollectsShortReads) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);
  // Bytes arriving in small pieces must all be collected, up to the end.
  std::thread feeder([&] {
    // 1000 bytes in ten-byte writes; read_limited_file must keep reading until end of file rather
    // than stop after a short read.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(write(writer.get(), "0123456789", 10), 10);
    // Dropping the write end is what ends the stream; without it the read would keep waiting.
    writer.reset();
  });
  Result<std::string> got = read_limited_file(reader);
  feeder.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 1000u);

  TempWorkspace ws;
  ws.write("f", "headtail");
  UniqueFd file(open(ws.at("f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(lseek(file.get(), 4, SEEK_SET), 4);
  EXPECT_EQ(*read_limited_file(file), "tail");
  UniqueFd write_only(open(ws.at("f").c_str(), O_WRONLY | O_CLOEXEC));
  // A descriptor that cannot be read gives the generic read error, not a size error.
  EXPECT_EQ(read_limited_file(write_only).error(), "Cannot read workspace file");
}

}  // namespace
}  // namespace mv
