// An approved write holds the file alone: another program's change made at any
// moment of the write, in place or by renaming a new file over the name, and even
// while the write stands still past the kernel's lease-break time, is either kept or
// makes the write refuse; a file that cannot be had alone is not written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/temp_workspace.h"
#include "support/traced_child.h"
#include "support/write_args.h"
#include "workspace/file_review.h"
#include "workspace/workspace_write.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_args;

int wait_exit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return testing::exit_code(status);
}

struct StoppedRun {
  bool stopped = false;  // false: the write ended before the call, `at_stop` never ran
  int exit_code = -1;
  long call = -1;  // the system call it stood before
};

// Runs `body` in a child stopped before its system call number `stop_at` (counted
// from 1), calls `at_stop` there, then lets it run to its end.
StoppedRun run_stopped_at(const std::function<void()>& body, long stop_at,
                          const std::function<void()>& at_stop) {
  const pid_t child = testing::start_traced(body);
  int ended = 0;
  std::vector<long> calls;
  if (!testing::run_to_call(child, stop_at, &ended, &calls))
    return {false, testing::exit_code(ended)};
  at_stop();
  ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
  return {true, wait_exit(child), calls.back()};
}

constexpr char kOther[] = "OTHER";

// Another program's edit in place: it opens the file for writing, writes over its
// first bytes and closes it.
pid_t start_other_writer(const fs::path& file) {
  pid_t writer = fork();
  if (writer == 0) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    bool wrote = fd >= 0 && ::pwrite(fd, kOther, 5, 0) == 5;
    ::_exit(wrote && ::close(fd) == 0 ? 0 : 1);
  }
  return writer;
}

// Waits up to `timeout_ms` for the other writer to end; false when it is still going
// (one that waits for the write's file to be released).
bool ended_within(pid_t writer, int timeout_ms) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, writer, 0));
  if (pidfd < 0) return false;
  pollfd ready{pidfd, POLLIN, 0};
  bool ended = ::poll(&ready, 1, timeout_ms) == 1;
  ::close(pidfd);
  return ended;
}

// Gives the other writer a moment to finish while the write stands still; one that
// waits for the write's file to be released is left waiting.
bool let_run_briefly(pid_t writer) { return ended_within(writer, 50); }

// The system-wide lease-break time is held at its value (shared) or lowered to 1 s
// (alone) by the tests here, so that none sees another's setting.
class LeaseBreakTime {
 public:
  static constexpr char kSetting[] = "/proc/sys/fs/lease-break-time";

  explicit LeaseBreakTime(int lock)
      : lock_(::open((fs::temp_directory_path() / "mv-lease-break-time.lock").c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (lock_) ::flock(lock_.get(), lock);
  }
  // Lowers the break time to `seconds` until the object goes; false when it cannot.
  bool lower_to(int seconds) {
    std::ifstream(kSetting) >> saved_;
    if (saved_.empty()) return false;
    std::ofstream out(kSetting);
    return static_cast<bool>(out << seconds << std::flush);
  }
  ~LeaseBreakTime() {
    if (!saved_.empty()) std::ofstream(kSetting) << saved_;
  }
  LeaseBreakTime(const LeaseBreakTime&) = delete;
  LeaseBreakTime& operator=(const LeaseBreakTime&) = delete;

 private:
  UniqueFd lock_;  // released with the descriptor, after the setting is restored
  std::string saved_;
};

enum Exit {
  kWritten = 0,
  kChangedSinceReview = 3,
  kNotAlone = 4,
  kOtherError = 5,
  kNotVerified = 6,
};

constexpr char kNotAloneText[] = "Cannot open workspace file: the file is open in another program";

// The write of `fresh` over a reviewed `old`, run as a child's body.
std::function<void()> write_body(const TempWorkspace& ws, const fs::path& backups,
                                 const std::string& old, const std::string& fresh) {
  return [&ws, backups, old, fresh] {
    Result<Json> r =
        workspace_write(ws.root(), backups, write_args("dir/a.txt", fresh, sha256_hex(old)));
    if (r.ok()) ::_exit(kWritten);
    if (r.error() == "File changed since review. Request a fresh approval.")
      ::_exit(kChangedSinceReview);
    if (r.error() == kNotAloneText) ::_exit(kNotAlone);
    if (r.error() == "Cannot verify the selected file") ::_exit(kNotVerified);
    ::_exit(kOtherError);
  };
}

// Every backup's contents by name.
std::map<std::string, std::string> backup_contents(const fs::path& dir) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    found[entry.path().filename().string()] = read_file(entry.path());
  return found;
}

// A refused write saved no backup, or one of the reviewed bytes when it was refused
// at the last look before the change.
void expect_no_backup_but_the_reviewed(const fs::path& backups, const std::string& reviewed) {
  std::map<std::string, std::string> found = backup_contents(backups);
  if (found.empty()) return;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found.begin()->second == reviewed) << "a backup not of the reviewed bytes";
}

TEST(WriteAloneTest, AnotherWriterAtEveryStepIsKeptOrRefused) {
  LeaseBreakTime unchanged(LOCK_SH);
  TempWorkspace ws;
  const fs::path backups = ws.base() / "backups";
  const std::string old(5000, 'o'), fresh(7000, 'n');
  const fs::path file = ws.at("dir/a.txt");
  auto body = write_body(ws, backups, old, fresh);
  auto reset = [&] {
    fs::remove_all(backups);
    ws.write("dir/a.txt", old);
  };
  const std::string kept_over_old = kOther + old.substr(5);
  const std::string kept_over_fresh = kOther + fresh.substr(5);
  // Until the write ends before the stop: a run's number of calls is not fixed.
  for (long stop_at = 1;; ++stop_at) {
    SCOPED_TRACE("other writer before system call " + std::to_string(stop_at));
    reset();
    pid_t writer = -1;
    bool writer_done_at_stop = false;
    StoppedRun run = run_stopped_at(body, stop_at, [&] {
      writer = start_other_writer(file);
      writer_done_at_stop = let_run_briefly(writer);
    });
    if (!run.stopped) {
      ASSERT_GT(stop_at, 1);
      ASSERT_EQ(run.exit_code, kWritten);
      ASSERT_EQ(read_file(file), fresh);
      break;
    }
    ASSERT_EQ(wait_exit(writer), 0);
    std::string now = read_file(file);
    if (run.exit_code == kWritten) {
      // The other change came after the write, and stays.
      ASSERT_TRUE(now == kept_over_fresh) << "written, and the other change is lost";
    } else {
      ASSERT_TRUE(run.exit_code == kChangedSinceReview || run.exit_code == kNotAlone)
          << run.exit_code;
      // Refused: nothing of the write reached the file.
      ASSERT_TRUE(now == kept_over_old) << "refused, and the file was changed";
      // A change made at once came before the check of the reviewed bytes.
      if (writer_done_at_stop) {
        ASSERT_FALSE(fs::exists(backups));
      }
      ASSERT_NO_FATAL_FAILURE(expect_no_backup_but_the_reviewed(backups, old));
    }
  }
}

// An editor's or git's save renames a new file over the name, which breaks no lease:
// a write is then never reported done unless what it wrote is at the name, and the
// file that was replaced is not written while the write can still refuse.
TEST(WriteAloneTest, AFileReplacedByRenameAtEveryStepIsKeptAndTheWriteRefused) {
  TempWorkspace ws;
  const fs::path backups = ws.base() / "backups";
  const std::string old(5000, 'o'), fresh(7000, 'n'), editor(6000, 'e');
  const fs::path file = ws.at("dir/a.txt");
  auto body = write_body(ws, backups, old, fresh);
  for (long stop_at = 1;; ++stop_at) {
    SCOPED_TRACE("renamed over before system call " + std::to_string(stop_at));
    fs::remove_all(backups);
    ws.write("dir/a.txt", old);
    std::uintmax_t size_at_stop = 0;
    UniqueFd replaced;  // O_PATH: opens break no lease
    StoppedRun run = run_stopped_at(body, stop_at, [&] {
      size_at_stop = fs::file_size(file);
      replaced.reset(::open(file.c_str(), O_PATH | O_CLOEXEC));
      ws.write("dir/.a.txt.new", editor);
      fs::rename(ws.at("dir/.a.txt.new"), file);
    });
    if (!run.stopped) {
      ASSERT_GT(stop_at, 1);
      ASSERT_EQ(run.exit_code, kWritten);
      ASSERT_EQ(read_file(file), fresh);
      break;
    }
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(read_file(file) == editor) << "the other program's file was changed";
    const std::string was_replaced =
        read_file(fs::path("/proc/self/fd") / std::to_string(replaced.get()));
    if (size_at_stop != fresh.size()) {
      ASSERT_NE(run.exit_code, kWritten) << "reported done, yet not at the name";
    }
    if (run.exit_code == kChangedSinceReview) {
      ASSERT_NO_FATAL_FAILURE(expect_no_backup_but_the_reviewed(backups, old));
    } else if (run.exit_code == kNotVerified) {
      // Replaced between the open and its check of the name.
      ASSERT_FALSE(fs::exists(backups));
    } else {
      ASSERT_EQ(run.exit_code, kWritten);
    }
    // Replaced before the last look at the name: the replaced file stays as it was.
    if (size_at_stop == old.size() && run.call != SYS_fcntl && run.call != SYS_ftruncate) {
      ASSERT_TRUE(was_replaced == old) << "the replaced file was written";
    }
  }
}

// A write that stands still past the lease-break time (stopped, starved) while
// another program opens the file loses its lease, and the other program writes: the
// write then refuses, except in the calls between its last look and the write itself.
TEST(WriteAloneTest, AWriteStalledPastTheLeaseBreakTimeKeepsTheOtherChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the lease-break time";
  LeaseBreakTime short_break(LOCK_EX);
  if (!short_break.lower_to(1)) GTEST_SKIP() << "cannot set " << LeaseBreakTime::kSetting;
  TempWorkspace ws;
  const fs::path backups = ws.base() / "backups";
  const std::string old(5000, 'o'), fresh(7000, 'n');
  const fs::path file = ws.at("dir/a.txt");
  auto body = write_body(ws, backups, old, fresh);
  const std::string kept_over_old = kOther + old.substr(5);
  const std::string kept_over_fresh = kOther + fresh.substr(5);
  std::vector<long> lost_at;
  for (long stop_at = 1;; ++stop_at) {
    SCOPED_TRACE("other writer, waited for, before system call " + std::to_string(stop_at));
    fs::remove_all(backups);
    ws.write("dir/a.txt", old);
    pid_t writer = -1;
    // The other writer waits out the lease's break time, so the write's lease is gone.
    StoppedRun run = run_stopped_at(body, stop_at, [&] {
      writer = start_other_writer(file);
      ended_within(writer, 60'000);
    });
    if (!run.stopped) {
      ASSERT_GT(stop_at, 1);
      ASSERT_EQ(run.exit_code, kWritten);
      break;
    }
    ASSERT_EQ(wait_exit(writer), 0);
    std::string now = read_file(file);
    if (run.exit_code == kWritten && now == fresh) {
      lost_at.push_back(stop_at);
      // The calls left exposed: the truncation and the write just after the last look.
      EXPECT_TRUE(run.call == SYS_ftruncate || run.call == SYS_write)
          << "the other change was lost at system call " << run.call;
    } else if (run.exit_code == kWritten) {
      ASSERT_TRUE(now == kept_over_fresh) << "written, and the file holds neither change";
    } else {
      ASSERT_EQ(run.exit_code, kChangedSinceReview);
      ASSERT_TRUE(now == kept_over_old) << "refused, and the file was changed";
      ASSERT_NO_FATAL_FAILURE(expect_no_backup_but_the_reviewed(backups, old));
    }
  }
  // One unbroken stretch: the change goes right after the last look (how many
  // calls it takes depends on the build's allocator and the C library).
  if (!lost_at.empty()) {
    EXPECT_EQ(lost_at.back() - lost_at.front() + 1, static_cast<long>(lost_at.size()))
        << "the other change was lost at " << lost_at.size() << " stops, not in a row";
  }
}

// Every case leaves the file and the backups as they were.
TEST(WriteAloneTest, AFileThatCannotBeHadAloneIsNotWritten) {
  struct Case {
    std::string name;
    int open_flags;  // how the test holds the file meanwhile; -1: not at all
    bool as_other_user;
    std::string expected;
  };
  const Case cases[] = {
      {"open for reading elsewhere", O_RDONLY, false, kNotAloneText},
      {"open for writing elsewhere", O_WRONLY, false, kNotAloneText},
      {"another user's file, without the right to lease it", -1, true,
       "Cannot open workspace file: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkspace ws;
    const fs::path backups = ws.base() / "backups";
    ws.write("a.txt", "old");
    UniqueFd held;
    if (c.open_flags >= 0) held.reset(::open(ws.at("a.txt").c_str(), c.open_flags | O_CLOEXEC));
    std::string got;
    if (c.as_other_user) {
      if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
      // The other user may write the file and its folders, but it is not theirs.
      for (const fs::path& p : {ws.base(), ws.root(), ws.at("a.txt")})
        fs::permissions(p, fs::perms::all);
      int pipe_fds[2];
      ASSERT_EQ(::pipe(pipe_fds), 0);
      pid_t child = fork();
      if (child == 0) {
        ::close(pipe_fds[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
          ::_exit(1);
        Result<Json> r =
            workspace_write(ws.root(), backups, write_args("a.txt", "new", sha256_hex("old")));
        std::string text = r.ok() ? "ok" : r.error();
        ::_exit(::write(pipe_fds[1], text.data(), text.size()) < 0 ? 1 : 0);
      }
      ::close(pipe_fds[1]);
      char buffer[256];
      ssize_t n;
      while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
      ::close(pipe_fds[0]);
      ASSERT_EQ(wait_exit(child), 0);
    } else {
      ASSERT_TRUE(held);
      Result<Json> r =
          workspace_write(ws.root(), backups, write_args("a.txt", "new", sha256_hex("old")));
      got = r.ok() ? "ok" : r.error();
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(read_file(ws.at("a.txt")), "old");
    EXPECT_FALSE(fs::exists(backups));
  }
}

}  // namespace
}  // namespace mv
