/*
 * Tests workspace_write against the file system it changes. A table of bad requests checks that
 * each refusal returns its exact text and leaves every file, the outside folder and the backups as
 * they were. Later cases check the returned JSON and the backup names built from a hash of the
 * path and a clock time. A child process killed before each system call checks that the reviewed
 * bytes always survive, in the file or in a backup. Private tmpfs mounts cover read-only and full
 * disks, and a thread swapping a folder for a link checks that no write lands outside.
 */
#include "workspace/workspace_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "support/temp_workspace.h"
#include "support/traced_child.h"
#include "support/write_args.h"
#include "workspace/file_review.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// The cases compare error text with EXPECT_EQ, so this must match the text workspace_write returns
// byte for byte.
constexpr char kChanged[] = "File changed since review. Request a fresh approval.";
// A hard link has no link anywhere in its path, so its refusal text is not the one the symbolic
// link cases expect.
constexpr char kLinkedOut[] = "Linked file or path outside the selected workspace";

using testing::read_file;
using testing::write_args;

// Every backup file's name and contents.
std::map<std::string, std::string> backups_in(const fs::path& dir) {
  std::map<std::string, std::string> found;
  // With an error_code the iterator does not throw, so a backup folder that was never made gives
  // an empty map.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    found[entry.path().filename().string()] = read_file(entry.path());
  return found;
}

class WorkspaceWriteTest : public ::testing::Test {
 protected:
  // The backups sit under base(), beside the workspace root rather than inside it, so listings of
  // the root never show them.
  fs::path backups() const { return ws_.base() / "data" / "workspace-backups" / "ws1"; }
  Result<Json> write(const Json& args) { return workspace_write(ws_.root(), backups(), args); }
  TempWorkspace ws_;
};

// setup builds the case's files in a fresh TempWorkspace; expected is the exact error text.
struct RefusalCase {
  std::string name;
  std::function<void(TempWorkspace&)> setup;
  Json args;
  std::string expected;
};

// Every refusal leaves the workspace, the outside folder and the backups as they were.
TEST_F(WorkspaceWriteTest, RefusalTable) {
  const std::string old = "old contents\n";
  const std::string old_hash = sha256_hex(old);
  // One byte over the 65536 that the replace test writes successfully, so the size check refuses
  // it before any folder of new/deep is made.
  const std::string big(65537, 'x');
  // The stored hash is compared as an exact string, so the right hash in upper case still counts
  // as a changed file.
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto none = [](TempWorkspace&) {};
  // For a missing file, any hash other than "absent" is refused before the folder walk starts.
  const RefusalCase cases[] = {
      {"no path", none, Json{{"content", "x"}, {"expectedHash", "absent"}}, "Missing file path"},
      {"path not text", none, Json{{"path", 5}, {"content", "x"}, {"expectedHash", "absent"}},
       "Missing file path"},
      {"args not object", none, Json::array({"a.txt"}), "Missing file path"},
      {"dot dot", none, write_args("../outside/x.txt", "x", "absent"),
       "Path is outside permitted workspace files"},
      {"root itself", none, write_args("", "x", "absent"),
       "Path is outside permitted workspace files"},
      {"backslash", none, write_args("a\\b.txt", "x", "absent"),
       "Use a relative workspace path with / separators"},
      {"denied name", none, write_args(".env", "x", "absent"),
       "Path is outside permitted workspace files"},
      {"no content", none, Json{{"path", "a.txt"}, {"expectedHash", "absent"}},
       "Missing file contents"},
      {"content not text", none,
       Json{{"path", "a.txt"}, {"content", 1}, {"expectedHash", "absent"}},
       "Missing file contents"},
      {"too large, before any folder", none, write_args("new/deep/a.txt", big, "absent"),
       "File exceeds 64 KiB"},
      {"no hash", none, Json{{"path", "a.txt"}, {"content", "x"}},
       "A reviewed file hash is required"},
      {"absent reviewed as existing", none, write_args("new/a.txt", "x", sha256_hex("")), kChanged},
      {"existing reviewed as absent", [&](TempWorkspace& w) { w.write("a.txt", old); },
       write_args("a.txt", "x", "absent"), kChanged},
      {"upper-case hash", [&](TempWorkspace& w) { w.write("a.txt", old); },
       write_args("a.txt", "x", upper(old_hash)), kChanged},
      {"stale hash", [&](TempWorkspace& w) { w.write("a.txt", "edited meanwhile"); },
       write_args("a.txt", "x", old_hash), kChanged},
      {"existing file over 64 KiB",
       [&](TempWorkspace& w) { w.write("a.txt", std::string(70000, 'y')); },
       write_args("a.txt", "x", sha256_hex(std::string(70000, 'y'))), "File exceeds 64 KiB"},
      {"link to outside folder", [&](TempWorkspace& w) { w.link("out", w.outside()); },
       write_args("out/x.txt", "x", "absent"), "Linked files and junctions are not permitted"},
      {"link at second level",
       [&](TempWorkspace& w) {
         w.mkdir("a");
         // The first level is a real folder. Each level is opened beneath the one before it, so a
         // link one level down is still refused.
         w.link("a/out", w.outside());
       },
       write_args("a/out/x.txt", "x", "absent"), "Linked files and junctions are not permitted"},
      {"link as the file",
       [&](TempWorkspace& w) {
         // The outside file's hash is sent as the reviewed hash, so only the link check can stop
         // this write.
         std::ofstream(w.outside() / "secret") << "secret";
         w.link("f.txt", w.outside() / "secret");
       },
       write_args("f.txt", "x", sha256_hex("secret")),
       "Linked files and junctions are not permitted"},
      {"hard link to outside",
       [&](TempWorkspace& w) {
         std::ofstream(w.outside() / "secret") << "secret";
         // h.txt and the outside file become one inode, and no path component is a link.
         fs::create_hard_link(w.outside() / "secret", w.at("h.txt"));
       },
       write_args("h.txt", "x", sha256_hex("secret")), kLinkedOut},
      {"a file where a folder belongs", [&](TempWorkspace& w) { w.write("a", old); },
       write_args("a/b.txt", "x", "absent"), "Cannot open workspace file: entity not found"},
      {"a folder as the file", [&](TempWorkspace& w) { w.mkdir("d"); },
       write_args("d", "x", sha256_hex("")), "Cannot open workspace file: permission denied"},
      {"fifo as the file", [&](TempWorkspace& w) { ASSERT_EQ(mkfifo(w.at("p").c_str(), 0600), 0); },
       write_args("p", "x", sha256_hex("")), "Not a regular file"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own workspace, so no case's files can reach the next.
    TempWorkspace w;
    c.setup(w);
    std::map<std::string, std::string> before;
    // A snapshot of every regular file under base, including the outside folder, taken before the
    // call and compared after it.
    for (const auto& e : fs::recursive_directory_iterator(w.base()))
      if (e.is_regular_file()) before[e.path().string()] = read_file(e.path());
    Result<Json> r = workspace_write(w.root(), w.base() / "backups", c.args);
    ASSERT_FALSE(r.ok()) << r->dump();
    EXPECT_EQ(r.error(), c.expected);
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(w.base()))
      if (e.is_regular_file()) after[e.path().string()] = read_file(e.path());
    EXPECT_EQ(before, after);
    // Every refusal here comes before save_backup, so the backup folder is never created.
    EXPECT_FALSE(fs::exists(w.base() / "backups"));
    // Only the cases with new/... paths could create this folder; the size and absent-hash checks
    // run before any folder is made.
    EXPECT_FALSE(fs::exists(w.at("new")));
  }
}

TEST_F(WorkspaceWriteTest, NewFileInNewFoldersHasNoBackup) {
  // Both src and app are made one by one, each beneath the folder held before it.
  Result<Json> r = write(write_args("src/app/main.c", "int main;\n", "absent"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      r->dump(),
      Json({{"backedUp", false}, {"hash", sha256_hex("int main;\n")}, {"path", "src/app/main.c"}})
          .dump());
  // Offset 2 is just past the opening brace and quote, so backedUp is the first key.
  EXPECT_EQ(r->dump().find("backedUp"), 2u);  // keys in alphabetical order
  EXPECT_EQ(read_file(ws_.at("src/app/main.c")), "int main;\n");
  // A new file has nothing to back up, so the backup folder is not even created.
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(WorkspaceWriteTest, ReplacingKeepsEveryReviewedVersion) {
  ws_.write("a.txt", "one");
  Result<Json> first = write(write_args("a.txt", "two", sha256_hex("one")));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["backedUp"], true);
  // Exactly 65536 bytes are accepted.
  Result<Json> second = write(write_args("a.txt", std::string(65536, 'z'), sha256_hex("two")));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(read_file(ws_.at("a.txt")), std::string(65536, 'z'));
  // An empty file is truncated and then written with zero bytes, and it still reports the hash of
  // the empty string.
  Result<Json> empty = write(write_args("a.txt", "", sha256_hex(std::string(65536, 'z'))));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ((*empty)["hash"], sha256_hex(""));
  EXPECT_EQ(fs::file_size(ws_.at("a.txt")), 0u);

  std::map<std::string, std::string> saved = backups_in(backups());
  // One backup for each replacing write, each holding the bytes that were reviewed before that
  // write.
  ASSERT_EQ(saved.size(), 3u);
  std::vector<std::string> contents;
  // The backup name is the hex hash of the path, a dash, a decimal time and ".bak".
  std::string prefix = sha256_hex("a.txt") + "-";
  std::uint64_t last = 0;
  for (const auto& [name, bytes] : saved) {
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    ASSERT_EQ(name.substr(name.size() - 4), ".bak");
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    ASSERT_FALSE(digits.empty());
    // A clock that failed gives time 0, which would show here as a leading '0'.
    EXPECT_NE(digits[0], '0');
    std::uint64_t ns = std::stoull(digits);
    EXPECT_EQ(ns % 100, 0u);
    // The map is ordered by name; with digit strings of equal length that is time order, so the
    // contents come out oldest first.
    EXPECT_GT(ns, last);
    last = ns;
    contents.push_back(bytes);
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"one", "two", std::string(65536, 'z')}));
}

TEST_F(WorkspaceWriteTest, NoBackupFolderMeansNoChange) {
  ws_.write("a.txt", "one");
  // A regular file stands where the backup folder's parent belongs, so save_backup fails before
  // the file is sought or truncated.
  std::ofstream(ws_.base() / "blocker") << "a file where the backup folder's parent belongs";
  Result<Json> r = workspace_write(ws_.root(), ws_.base() / "blocker" / "ws1",
                                   write_args("a.txt", "two", sha256_hex("one")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot create safety backup");
  EXPECT_EQ(read_file(ws_.at("a.txt")), "one");
}

TEST_F(WorkspaceWriteTest, BackupNameHashesThePathAsSent) {
  ws_.write("Readme.md", "r");
  ASSERT_TRUE(write(write_args("Readme.md", "R", sha256_hex("r"))).ok());
  auto saved = backups_in(backups());
  ASSERT_EQ(saved.size(), 1u);
  // A hex SHA-256 is 64 characters. The hash is of the path as sent, and the next line shows that
  // a different case would give a different name.
  EXPECT_EQ(saved.begin()->first.substr(0, 64), sha256_hex("Readme.md"));
  EXPECT_NE(sha256_hex("Readme.md"), sha256_hex("readme.md"));
}

// The write runs in a child that is killed before each of its system calls in turn:
// whatever moment it dies at, the reviewed contents are in the file or in a complete
// backup.
struct TracedRun {
  bool finished = false;  // ran to its end, not killed
  // The system call numbers the child made, up to the kill or to its end.
  std::vector<long> calls;
};

TracedRun run_traced(const std::function<void()>& body, long kill_before) {
  const pid_t child = testing::start_traced(body);
  TracedRun run;
  int ended = 0;
  if (testing::run_to_call(child, kill_before, &ended, &run.calls)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &ended, 0);
    return run;
  }
  // WIFEXITED holds for any exit code, including 3 for an error, so callers judge success by the
  // file's contents.
  run.finished = WIFEXITED(ended);
  return run;
}

TEST_F(WorkspaceWriteTest, KilledAtEveryStepNeverLosesTheReviewedContents) {
  const std::string old(5000, 'o'), fresh(7000, 'n');
  fs::create_directories(backups());
  // Each run starts from the reviewed file and an empty backup folder, because a killed run can
  // leave either one changed.
  auto reset = [&] {
    fs::remove_all(backups());
    fs::create_directories(backups());
    ws_.write("dir/a.txt", old);
  };
  auto body = [&] {
    // _exit ends the forked child without running the fixture's destructors, which belong to the
    // parent.
    Result<Json> r = write(write_args("dir/a.txt", fresh, sha256_hex(old)));
    ::_exit(r.ok() ? 0 : 3);
  };
  reset();
  // -1 lets the whole write run once, recording its calls, which the order check below uses.
  TracedRun whole = run_traced(body, -1);
  ASSERT_TRUE(whole.finished);
  ASSERT_EQ(read_file(ws_.at("dir/a.txt")), fresh);

  // Backup file and its folder reach the disk before the target is cut; the target
  // and its folder after the new bytes.
  std::vector<std::string> order;
  for (long call : whole.calls) {
    if (call == SYS_fsync || call == SYS_fdatasync) order.push_back("sync");
    if (call == SYS_ftruncate) order.push_back("truncate");
  }
  // dir already exists, so the folder walk adds no sync. The five entries are the backup file, the
  // backup folder, the truncation, the target file and the target folder.
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "sync", "truncate", "sync", "sync"}));

  // Until the write ends before the kill: a run's number of calls is not fixed.
  for (long kill_before = 1;; ++kill_before) {
    reset();
    TracedRun run = run_traced(body, kill_before);
    std::string now = read_file(ws_.at("dir/a.txt"));
    if (run.finished) {
      ASSERT_EQ(now, fresh);
      break;
    }
    bool saved = false;
    // Any backup that holds the old bytes counts as saved.
    for (const auto& [name, bytes] : backups_in(backups())) saved = saved || bytes == old;
    ASSERT_TRUE(now == old || saved) << "killed before system call " << kill_before;
    // A killed write may leave the old bytes, the full new bytes, or a truncated file shorter than
    // the new contents.
    ASSERT_TRUE(now == old || now == fresh || now.size() < fresh.size())
        << "killed before system call " << kill_before;
  }
}

// A read-only and a full file system, mounted in a private namespace of a child.
std::string in_private_mount(const fs::path& mount_point, const char* options, bool read_only,
                             const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "SKIP pipe";
  pid_t child = fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    // Making / recursively private keeps the tmpfs from propagating out of this namespace, so the
    // parent's view never changes.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options) != 0) {
      out = "SKIP cannot mount";
    } else {
      // The body runs in the child, so its result comes back as text through the pipe; a "SKIP"
      // prefix makes the test skip.
      out = body();
      (void)read_only;
    }
    ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  ::close(pipe_fds[0]);
  int status;
  ::waitpid(child, &status, 0);
  return got;
}

struct FileSystemCase {
  std::string name;
  const char* options;
  bool read_only;
  std::string relative;
  std::string content;
  std::string expected;
  // The file's contents after the write, or "-" when it does not exist.
  std::string target_after;  // "-" for absent
};
const char kOld[] = "old\n";
// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const FileSystemCase& c, std::ostream* os) { *os << c.name; }

// One test a case: where this machine cannot mount or remount, that case
// alone is skipped.
class FileSystemLimitTest : public WorkspaceWriteTest,
                            public ::testing::WithParamInterface<FileSystemCase> {};

TEST_P(FileSystemLimitTest, ReadOnlyAndFullFileSystems) {
  const FileSystemCase& c = GetParam();
  // The mount point lies inside the workspace root, so "mnt/..." paths resolve onto the tmpfs.
  ws_.mkdir("mnt");
  const fs::path mnt = ws_.at("mnt");
  const std::string old = kOld;
  std::string got = in_private_mount(mnt, c.options, c.read_only, [&]() -> std::string {
    std::ofstream(mnt / "old.txt") << old;
    if (c.read_only) {
      // old.txt is written first and the mount is then remounted read-only, so an existing file
      // can be tested.
      if (::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return "SKIP cannot remount";
    } else {
      std::ofstream filler(mnt / "filler", std::ios::binary);
      // Writes 4 KiB blocks until a flush fails, which leaves the tmpfs full.
      std::string block(4096, 'f');
      while (filler.write(block.data(), block.size())) filler.flush();
    }
    Result<Json> r = write(write_args("mnt/" + c.relative, c.content,
                                      c.relative == "old.txt" ? sha256_hex(old) : "absent"));
    std::string text = r.ok() ? "ok" : r.error();
    std::error_code ec;
    std::string after = fs::exists(mnt / c.relative, ec) ? read_file(mnt / c.relative) : "-";
    // The torn file of a full disk is empty or a prefix of the new contents.
    if (!c.read_only && c.content.rfind(after, 0) == 0) after = "";
    return text + "\n" + after;
  });
  if (got.rfind("SKIP", 0) == 0) GTEST_SKIP() << got;
  EXPECT_EQ(got, c.expected + "\n" + c.target_after);
  auto saved = backups_in(backups());
  if (c.read_only) {
    EXPECT_TRUE(saved.empty());
  } else {
    // The backups folder is outside the tmpfs, so on a full disk the backup is saved before the
    // truncation. On a read-only mount, refusal comes at the open or the folder creation, before
    // any backup.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.begin()->second, old);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSystemLimitTest,
    ::testing::Values(
        FileSystemCase{"ReadOnlyNewFile", "size=64k", true, "new.txt", "x",
                       "Cannot open workspace file: read-only filesystem or storage medium", "-"},
        FileSystemCase{"ReadOnlyNewFolder", "size=64k", true, "sub/new.txt", "x",
                       "Cannot create workspace folder", "-"},
        FileSystemCase{"ReadOnlyExistingFile", "size=64k", true, "old.txt", "x",
                       "Cannot open workspace file: read-only filesystem or storage medium", kOld},
        FileSystemCase{"Full", "size=16k", false, "old.txt", std::string(60000, 'n'),
                       "Write failed; restore the safety backup", ""}),
    [](const ::testing::TestParamInfo<FileSystemCase>& param_info) {
      // Each instance is named by its case's name.
      return param_info.param.name;
    });

// While a thread swaps a workspace folder with a link to a folder outside, no write
// lands outside and no outside file changes.
TEST_F(WorkspaceWriteTest, SwappedFolderNeverRedirectsAWrite) {
  ws_.write("sw/f", "inside");
  std::ofstream(ws_.outside() / "f") << "SECRET";
  // With RENAME_EXCHANGE swapping "sw" and "alt" atomically, "sw" is at every moment either the
  // real folder or the link to outside.
  ws_.link("alt", ws_.outside());
  auto flip = [&] {
    return renameat2(AT_FDCWD, ws_.at("sw").c_str(), AT_FDCWD, ws_.at("alt").c_str(),
                     RENAME_EXCHANGE) == 0;
  };
  // The first swap also tests whether the call is supported here, and flips starts at 1 to count
  // it.
  if (!flip()) GTEST_SKIP() << "no RENAME_EXCHANGE here";
  std::atomic<bool> done{false};
  std::atomic<long> flips{1};
  std::thread flipper([&] {
    while (!done.load())
      if (flip()) flips.fetch_add(1);
  });
  // Goes on until the folder has been swapped often while writes ran; the bound on
  // rounds only stops a flipper that never gets to run.
  for (int round = 0; round < 20000 && (round < 300 || flips.load() < 200); ++round) {
    // Fifty names repeat, so later rounds meet existing files; "absent" is then refused, and
    // either result is ignored.
    std::string name = "sw/n" + std::to_string(round % 50) + ".txt";
    (void)write(write_args(name, "W", "absent"));
    (void)write(write_args("sw/f", "inside", sha256_hex("inside")));
  }
  done = true;
  flipper.join();
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(ws_.outside()))
    outside.push_back(e.path().filename());
  // No n*.txt file, no backup and no other entry may appear in the outside folder.
  EXPECT_EQ(outside, std::vector<std::string>{"f"});
  EXPECT_EQ(read_file(ws_.outside() / "f"), "SECRET");
  // Without this, a flipper that never ran would make the test pass with no swaps.
  EXPECT_GE(flips.load(), 200);
}

TEST_F(WorkspaceWriteTest, FileInTheRootCreatesNoFolder) {
  // The write has no stop parameter at all; a file in the root creates nothing else.
  Result<Json> r = write(write_args("top.txt", "t", "absent"));
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> names;
  // A file in the root has no parent names to walk, so no folder is made and only top.txt appears.
  for (const auto& e : fs::directory_iterator(ws_.root())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"top.txt"});
}

}  // namespace
}  // namespace mv
