// A copy of the probe stands for the installed program: it checks, downloads,
// verifies and replaces itself, and the new program starts on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/program_handover.h"
#include "platform/run_group_supply.h"
#include "support/minisign_keys.h"
#include "support/standin_suite.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::base64_of;
using testing::read_file;

enum class Limit { None, NotWritable, DiskFull, KilledWhileWriting };

struct Outcome {
  int status = -1;
  std::string output;
  pid_t pid = -1;
};

// Runs the program copy, its standard output collected until it (and the
// program it started, which shares the pipe) closes it.
Outcome run_copy(const fs::path& exe, const fs::path& settings, const fs::path& roots, Limit limit,
                 const char* option = nullptr) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    if (limit == Limit::NotWritable && ::geteuid() == 0) {
      // Root writes everywhere: run as an ordinary user, as a user of a
      // system-installed program would.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(120);
    }
    if (limit == Limit::DiskFull || limit == Limit::KilledWhileWriting) {
      // The file-size limit fails the write as a full disk would; left to its
      // default, its signal kills the writer in the middle of the package.
      if (limit == Limit::DiskFull) ::signal(SIGXFSZ, SIG_IGN);
      rlimit small{1024, 1024};
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ::execl(exe.c_str(), exe.c_str(), settings.c_str(), roots.c_str(), option, nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  Outcome o;
  o.pid = pid;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    o.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// Waits (bounded) for a file to appear in a folder, woken by inotify.
bool wait_for_file(const fs::path& dir, const std::string& name) {
  int fd = ::inotify_init1(IN_CLOEXEC);
  ::inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool found = fs::exists(dir / name);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) {
      char buf[4096];
      (void)::read(fd, buf, sizeof buf);
    }
    found = fs::exists(dir / name) && fs::file_size(dir / name) > 0;
  }
  ::close(fd);
  return found;
}

// Another process that writes a package file and holds its lock, as an
// install in another instance does, until it is killed.
class LiveWriter {
 public:
  explicit LiveWriter(const fs::path& file) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "partial", 7) != 7) ::_exit(1);
      (void)::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    ready_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LiveWriter() { kill(); }
  bool ready() const { return ready_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class HandOverTest : public testing::StandinSuite {
 protected:
  void SetUp() override {
    StandinSuite::SetUp();
    ASSERT_TRUE(keys_.ok());
    dir_ = folder_.path();
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    exe_ = dir_ / "marrowvale-ai";
    fs::copy_file(MV_HANDOVER_PROBE, exe_);
    original_ = read_file(exe_);
    settings_ = dir_ / "settings.json";
    roots_ = dir_ / "roots.pem";
    std::ofstream(settings_) << Json{
        {"endpoints", {standin_->https_url() + "/mothership/update/brannock.json"}},
        {"pubkey", keys_.public_base64()},
        {"windows",
         {{"installMode",
           "passive"}}}}.dump();
    std::ofstream(roots_) << standin_->cert_pem();
    // The new program: records that it started, from where, in its folder.
    package_ = "#!/bin/sh\nprintf 'started %s\\n' \"$0\" > \"$(dirname \"$0\")/started\"\n# " +
               std::string(8000, 'x') + "\n";
  }
  void TearDown() override {
    if (!dir_.empty()) {  // a test may leave the folder read-only; the folder's removal follows
      fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    }
  }
  void offer(const std::string& signature) const {
    Json manifest{{"version", "2.4.0"},
                  {"platforms",
                   {{"linux-x86_64",
                     {{"url", standin_->https_url() + "/mothership/update/packages/pkg"},
                      {"signature", base64_of(signature)}}}}}};
    auto posted = standin_->fetch(
        "POST", "/__update/release",
        Json{{"manifest", manifest}, {"packages", {{"pkg", base64_of(package_)}}}}.dump());
    ASSERT_TRUE(posted.ok()) << posted.error();
  }

  testing::MinisignKeys keys_;
  testing::ScopedTempFolder folder_{"mv-handover-"};
  fs::path dir_, exe_, settings_, roots_;
  std::string original_, package_;
};

TEST_F(HandOverTest, TheCopyIsReplacedAndTheNewProgramStarts) {
  offer(keys_.sign(package_));
  Outcome o = run_copy(exe_, settings_, roots_, Limit::None);
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(o.output, "");
  ASSERT_TRUE(wait_for_file(dir_, "started"));
  EXPECT_EQ(read_file(dir_ / "started"), "started " + exe_.string() + "\n");
  EXPECT_EQ(read_file(exe_), package_);
  EXPECT_NE(fs::status(exe_).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(names_in(dir_),
            (std::set<std::string>{"marrowvale-ai", "roots.pem", "settings.json", "started"}));
}

// The hand-over ends the process without destructors: the command runs' groups
// made ahead go first, or they would outlive it.
TEST_F(HandOverTest, RunGroupsMadeAheadGoBeforeTheProgramEnds) {
  offer(keys_.sign(package_));
  Outcome o = run_copy(exe_, settings_, roots_, Limit::None, "--with-run-groups");
  if (o.status == 4) GTEST_SKIP() << o.output;
  EXPECT_EQ(o.status, 0) << o.output;
  ASSERT_TRUE(wait_for_file(dir_, "started"));
  EXPECT_EQ(read_file(exe_), package_);
  // The copy sat in this process's groups.
  const std::string own = "marrowvale-command-" + std::to_string(o.pid) + "-";
  for (const fs::path& parent : platform::run_group_parents())
    for (const auto& entry : fs::directory_iterator(parent))
      EXPECT_FALSE(entry.path().filename().string().starts_with(own)) << entry.path();
}

TEST_F(HandOverTest, FailuresLeaveTheProgramAsItWas) {
  testing::MinisignKeys other;
  ASSERT_TRUE(other.ok());
  struct Case {
    const char* name;
    Limit limit;
    bool other_key;
    std::string want;  // the start of the text
    bool downloads;
  };
  const Case cases[] = {
      {"folder not writable", Limit::NotWritable, false,
       "Cannot install the update: the program's folder " + dir_.string() +
           " is not writable by this user",
       false},
      {"disk full", Limit::DiskFull, false,
       "Cannot install the update: writing the new program to " + dir_.string() + " failed: ",
       true},
      {"another key", Limit::None, true, "The update's signature is not valid: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_->reset();
    offer(c.other_key ? other.sign(package_) : keys_.sign(package_));
    const bool as_other_user = c.limit == Limit::NotWritable && ::geteuid() == 0;
    if (c.limit == Limit::NotWritable && !as_other_user) ::chmod(dir_.c_str(), 0555);
    Outcome o = run_copy(exe_, settings_, roots_, c.limit);
    ::chmod(dir_.c_str(), 0755);
    EXPECT_EQ(o.status, 3);
    EXPECT_TRUE(o.output.starts_with(c.want)) << o.output;
    EXPECT_EQ(read_file(exe_), original_);
    EXPECT_EQ(names_in(dir_),
              (std::set<std::string>{"marrowvale-ai", "roots.pem", "settings.json"}));
    EXPECT_EQ(standin_->requests_to("/mothership/update/packages/pkg").size(),
              c.downloads ? 1u : 0u);
  }
}

// A kill in the middle of an install leaves the program whole and a package
// behind; the next install removes it, and what a running install holds
// locked stays until its writer is gone.
TEST_F(HandOverTest, PackagesOfKilledInstallsAreRemoved) {
  offer(keys_.sign(package_));
  Outcome killed = run_copy(exe_, settings_, roots_, Limit::KilledWhileWriting);
  EXPECT_EQ(killed.status, 128 + SIGXFSZ) << killed.output;
  EXPECT_EQ(read_file(exe_), original_);
  std::set<std::string> left = names_in(dir_);
  ASSERT_EQ(left.size(), 4u) << "the killed install left no package";
  const std::string stale = *left.begin();
  EXPECT_TRUE(stale.starts_with(".marrowvale-ai.update-")) << stale;

  const std::string live = ".marrowvale-ai.update-Live01";
  LiveWriter writer(dir_ / live);
  ASSERT_TRUE(writer.ready());
  // Not this program's packages: a name of another program, and one longer
  // than the pattern.
  for (const char* other : {".other.update-abcdef", ".marrowvale-ai.update-abcdefg"})
    std::ofstream(dir_ / other) << "kept";

  standin_->reset();
  offer(keys_.sign(package_));
  Outcome o = run_copy(exe_, settings_, roots_, Limit::None);
  EXPECT_EQ(o.status, 0) << o.output;
  ASSERT_TRUE(wait_for_file(dir_, "started"));
  EXPECT_EQ(read_file(exe_), package_);
  const std::set<std::string> kept{"marrowvale-ai",
                                   "roots.pem",
                                   "settings.json",
                                   "started",
                                   live,
                                   ".other.update-abcdef",
                                   ".marrowvale-ai.update-abcdefg"};
  EXPECT_EQ(names_in(dir_), kept);

  // Once its writer is killed, the package is stale as well.
  writer.kill();
  remove_stale_update_files(exe_);
  std::set<std::string> after = kept;
  after.erase(live);
  EXPECT_EQ(names_in(dir_), after);
}

}  // namespace
}  // namespace mv
