// An approved write holds the file alone: another program's change made at any
// moment of the write is either kept or makes the write refuse before it changed
// anything; a file that cannot be had alone is not written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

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
};

// Runs `body` in a child stopped before its system call number `stop_at` (counted
// from 1), calls `at_stop` there, then lets it run to its end.
StoppedRun run_stopped_at(const std::function<void()>& body, long stop_at,
                          const std::function<void()>& at_stop) {
  const pid_t child = testing::start_traced(body);
  int ended = 0;
  if (!testing::run_to_call(child, stop_at, &ended)) return {false, testing::exit_code(ended)};
  at_stop();
  ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
  return {true, wait_exit(child)};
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

// Gives the other writer a moment to finish while the write stands still; one that
// waits for the write's file to be released is left waiting.
void let_run_briefly(pid_t writer) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, writer, 0));
  if (pidfd < 0) return;
  pollfd ready{pidfd, POLLIN, 0};
  ::poll(&ready, 1, 50);
  ::close(pidfd);
}

enum Exit { kWritten = 0, kChangedSinceReview = 3, kNotAlone = 4, kOtherError = 5 };

TEST(WriteAloneTest, AnotherWriterAtEveryStepIsKeptOrRefused) {
  TempWorkspace ws;
  const fs::path backups = ws.base() / "backups";
  const std::string old(5000, 'o'), fresh(7000, 'n');
  const fs::path file = ws.at("dir/a.txt");
  auto body = [&] {
    Result<Json> r =
        workspace_write(ws.root(), backups, write_args("dir/a.txt", fresh, sha256_hex(old)));
    if (r.ok()) ::_exit(kWritten);
    if (r.error() == "File changed since review. Request a fresh approval.")
      ::_exit(kChangedSinceReview);
    if (r.error() == "Cannot open workspace file: uncategorized error") ::_exit(kNotAlone);
    ::_exit(kOtherError);
  };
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
    StoppedRun run = run_stopped_at(body, stop_at, [&] {
      writer = start_other_writer(file);
      let_run_briefly(writer);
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
      ASSERT_FALSE(fs::exists(backups));
    }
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
      {"open for reading elsewhere", O_RDONLY, false,
       "Cannot open workspace file: uncategorized error"},
      {"open for writing elsewhere", O_WRONLY, false,
       "Cannot open workspace file: uncategorized error"},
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
