#include "platform/process_tree.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/process_tree_caps.h"
#include "platform/run_cgroup.h"
#include "platform/run_group_supply.h"
#include "platform/service_manager.h"
#include "support/temp_folder.h"

// Passed to posix_spawn in LineSource so the spawned process gets this process's environment.
extern char** environ;

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

// Used only as extra context in failure messages, showing where the kernel actually placed the
// process.
std::string cgroup_of(pid_t pid) {
  return mv::testing::read_file("/proc/" + std::to_string(pid) + "/cgroup");
}

// Every bound that makes groups, where this machine allows it.
TEST(ProcessTreeTest, GroupsHoldTheRunAndAreRemovedAfter) {
  // Counts the bounds that produced groups; if none did, the whole test is skipped instead of
  // failed.
  int tried = 0;
  for (TreeBound bound : {TreeBound::kAuto, TreeBound::kDelegatedGroup, TreeBound::kLegacyGroups}) {
    Result<StartedTree> started = ProcessTree::start({"/bin/sleep", {"600"}, "/", bound});
    // A bound this machine cannot provide, or one that resolves to no groups (such as kAuto
    // choosing a process group), is skipped rather than failed.
    if (!started.ok() || started->tree->group_folders().empty()) continue;
    std::unique_ptr<ProcessTree> tree = std::move(started->tree);
    ++tried;
    SCOPED_TRACE(static_cast<int>(tree->bound()));
    // Copied so the folders can still be checked after the tree is destroyed.
    const std::vector<fs::path> folders = tree->group_folders();
    for (const fs::path& folder : folders) {
      EXPECT_NE(folder.filename().string().find("marrowvale-command-"), std::string::npos);
      // Joined before the program ran.
      EXPECT_EQ(mv::testing::read_file(folder / "cgroup.procs"), std::to_string(tree->pid()) + "\n")
          << folder << "\n"
          << cgroup_of(tree->pid());
    }
    // Legacy groups use one folder per controller: pids first, then memory. 536870912 is 512 ×
    // 1024 × 1024 bytes, the same limit the delegated group holds in its single folder.
    if (tree->bound() == TreeBound::kLegacyGroups) {
      EXPECT_EQ(mv::testing::read_file(folders[0] / "pids.max"), "64\n");
      EXPECT_EQ(mv::testing::read_file(folders[1] / "memory.limit_in_bytes"), "536870912\n");
    } else if (tree->bound() == TreeBound::kDelegatedGroup) {
      EXPECT_EQ(mv::testing::read_file(folders[0] / "pids.max"), "64\n");
      EXPECT_EQ(mv::testing::read_file(folders[0] / "memory.max"), "536870912\n");
    }
    // The tree is ended by SIGKILL, so the wait reports by_signal with the signal number as its
    // code.
    tree->end_tree();
    Result<ProcessEnd> end = tree->wait_for_end();
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_TRUE(end->by_signal);
    EXPECT_EQ(end->code, SIGKILL);
    // Destroying the tree is what removes its folders, so every saved folder must be gone
    // afterwards.
    tree.reset();
    for (const fs::path& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
  }
  if (tried == 0) GTEST_SKIP() << "no cgroup can bound a run here";
}

// Groups made ahead are as fresh as groups made for the run, and none outlives the
// supply: neither an ended run's nor one made ahead.
TEST(ProcessTreeTest, SuppliedGroupsAreFreshAndAllGoWithTheSupply) {
  struct Case {
    TreeBound bound;
    // Index into group_folders(): 0 for the single delegated folder, 1 for the legacy memory
    // folder.
    std::size_t memory_group;  // the folder that holds the memory limit
    const char* memory_file;
  };
  int tried = 0;
  for (const Case& c : {Case{TreeBound::kDelegatedGroup, 0, "memory.max"},
                        Case{TreeBound::kLegacyGroups, 1, "memory.limit_in_bytes"}}) {
    SCOPED_TRACE(static_cast<int>(c.bound));
    std::vector<fs::path> seen;
    {
      // Scoped so the supply's destructor runs before the checks below it.
      RunGroupSupply supply;
      for (int run = 0; run < 4; ++run) {
        ProgramStart start{"/bin/sleep", {"600"}, "/", c.bound};
        start.supply = &supply;
        Result<StartedTree> started = ProcessTree::start(start);
        // A failed start means this bound is unavailable here; seen stays empty and the case is
        // skipped at the check below.
        if (!started.ok()) break;
        std::unique_ptr<ProcessTree> tree = std::move(started->tree);
        const std::vector<fs::path> folders = tree->group_folders();
        ASSERT_GT(folders.size(), c.memory_group);
        for (const fs::path& folder : folders) {
          // No folder may repeat across the four runs, so a group made ahead is never one an
          // earlier run already used.
          EXPECT_EQ(std::find(seen.begin(), seen.end(), folder), seen.end()) << folder;
          EXPECT_EQ(mv::testing::read_file(folder / "cgroup.procs"),
                    std::to_string(tree->pid()) + "\n")
              << folder;
          seen.push_back(folder);
        }
        EXPECT_EQ(mv::testing::read_file(folders[0] / "pids.max"), "64\n");
        EXPECT_EQ(mv::testing::read_file(folders[c.memory_group] / c.memory_file), "536870912\n");
        // Each run ends while the supply is still alive, leaving its groups for the supply to
        // remove.
        tree.reset();
      }
    }
    if (seen.empty()) continue;
    ++tried;
    for (const fs::path& folder : seen) EXPECT_FALSE(fs::exists(folder)) << folder;
    // Folders made by this process start with this prefix. rfind(ours, 0) == 0 tests for "starts
    // with", so any leftover group that was made ahead but never used would fail here.
    const std::string ours = "marrowvale-command-" + std::to_string(::getpid()) + "-";
    std::vector<fs::path> parents;
    for (const fs::path& folder : seen)
      if (std::find(parents.begin(), parents.end(), folder.parent_path()) == parents.end())
        parents.push_back(folder.parent_path());
    for (const fs::path& parent : parents)
      for (const fs::directory_entry& entry : fs::directory_iterator(parent))
        EXPECT_NE(entry.path().filename().string().rfind(ours, 0), 0u) << entry.path();
  }
  if (tried == 0) GTEST_SKIP() << "no cgroup can bound a run here";
}

TEST(ProcessTreeTest, ProgramThatCannotRunIsNoTreeAndSaysWhy) {
  for (TreeBound bound : {TreeBound::kAuto, TreeBound::kProcessGroup}) {
    // A failed start holds no tree and no read end of its pipes.
    for (const ProgramStart& start :
         {ProgramStart{"/nonexistent/program", {}, "/", bound},
          ProgramStart{"/bin/true", {}, "/nonexistent-folder", bound}}) {
      Result<StartedTree> tree = ProcessTree::start(start);
      ASSERT_FALSE(tree.ok());
      // A missing program and a missing working folder both fail with ENOENT, so both give the
      // same text.
      EXPECT_EQ(tree.error(), "cannot run the program: No such file or directory");
    }
  }
}

// Reads until end of file. A read error also ends the text, with no retry on EINTR.
std::string read_to_end(const UniqueFd& fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Parses the hex mask after "Field:\t" (the + 2 skips the colon and the tab), so
// "SigIgn:\t0000000000000000" gives 0. A missing field gives all ones, which makes the zero checks
// fail.
unsigned long long status_mask(const std::string& status, const std::string& field) {
  std::size_t at = status.find(field + ":\t");
  if (at == std::string::npos) return ~0ull;
  return std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
}

// The first process starts clean of this program: no ignored or blocked signal, no
// descriptor left open without close-on-exec, in its own folder and process group.
TEST(ProcessTreeTest, FirstProcessInheritsNoSignalStateOrStrayDescriptor) {
  // SIGUSR1 is ignored, SIGUSR2 is blocked on this thread, and the descriptor below lacks
  // close-on-exec. All three would pass through a plain fork and exec, so the child shows whether
  // start resets them.
  struct sigaction ignore {
  }, old_usr1{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &old_usr1);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray.valid());
  // The script prints $0 and its working folder, prints "stray" if this descriptor number is open
  // in it, and then execs cat. Because exec keeps the same process, the status cat prints is that
  // of the first process itself.
  const std::string script = "printf '%s\\n' \"$0\"; pwd; test -e /proc/self/fd/" +
                             std::to_string(stray.get()) +
                             " && echo stray; exec cat /proc/self/status";
  for (TreeBound bound : {TreeBound::kAuto, TreeBound::kProcessGroup}) {
    SCOPED_TRACE(static_cast<int>(bound));
    Result<StartedTree> tree = ProcessTree::start({"/bin/sh", {"-c", script}, "/tmp", bound});
    ASSERT_TRUE(tree.ok()) << tree.error();
    const std::string text = read_to_end(tree->out);
    Result<ProcessEnd> end = tree->tree->wait_for_end();
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_FALSE(end->by_signal);
    EXPECT_EQ(end->code, 0);
    // The output must begin exactly with "/bin/sh\n/tmp\nName:". That proves argv[0], the working
    // folder, and that no "stray" line appeared between them.
    EXPECT_EQ(text.rfind("/bin/sh\n/tmp\nName:", 0), 0u) << text;
    EXPECT_EQ(status_mask(text, "SigIgn"), 0u) << text;
    EXPECT_EQ(status_mask(text, "SigBlk"), 0u) << text;
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
}

// Run by AnOrdinaryUsersProcessGroupIsCappedToo as that user, in a copy of this
// program; disabled in a plain run.
TEST(ProcessTreeAsOrdinaryUser, DISABLED_ProcessGroupCapsTheProcessCount) {
  // The cap is tested as an ordinary user, so running as root is refused.
  ASSERT_NE(::getuid(), 0u);
  // Nothing here lets this user make a group: the run falls back to a process group.
  EXPECT_EQ(pick_tree_bound(), TreeBound::kProcessGroup);
  EXPECT_EQ(caps_of(TreeBound::kProcessGroup), TreeCaps::kEachProcess);
  // Forks up to 100 paused children and stops at the first fork failure. It prints how many it
  // made, then kills and reaps each one.
  Result<StartedTree> started = ProcessTree::start({"/usr/bin/python3",
                                                    {"-c",
                                                     "import os, signal\n"
                                                     "kids = []\n"
                                                     "for _ in range(100):\n"
                                                     "    try:\n"
                                                     "        pid = os.fork()\n"
                                                     "    except OSError:\n"
                                                     "        break\n"
                                                     "    if pid == 0:\n"
                                                     "        signal.pause()\n"
                                                     "        os._exit(0)\n"
                                                     "    kids.append(pid)\n"
                                                     "print(len(kids), flush=True)\n"
                                                     "for pid in kids:\n"
                                                     "    os.kill(pid, signal.SIGKILL)\n"
                                                     "    os.waitpid(pid, 0)\n"},
                                                    "/"});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->tree->bound(), TreeBound::kProcessGroup);
  std::string printed;
  char chunk[64];
  for (ssize_t n; (n = ::read(started->out.get(), chunk, sizeof chunk)) > 0;)
    printed.append(chunk, static_cast<std::size_t>(n));
  Result<ProcessEnd> end = started->tree->wait_for_end();
  ASSERT_TRUE(end.ok()) << end.error();
  // The first process and at most 63 children, fewer where this user runs others.
  const int children = std::atoi(printed.c_str());
  EXPECT_LE(children, kTreeProcesses - 1) << printed;
  EXPECT_GE(children, kTreeProcesses / 2) << printed;
}

// Where no group can be made (an ordinary user without a service manager), the
// run still has a cap on its processes, counted with the user's others.
TEST(ProcessTreeTest, AnOrdinaryUsersProcessGroupIsCappedToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  mv::testing::ScopedTempFolder folder("mv-tree-user-");
  // Others need search and read access to this folder and the copy so that the dropped user can
  // execute the copy.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  const fs::path copy = folder / "tests";
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  int pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child's exec. dup2 clears that flag only
  // on descriptors 1 and 2.
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  std::string filter = "--gtest_filter=ProcessTreeAsOrdinaryUser.*";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {const_cast<char*>(copy.c_str()), filter.data(), disabled.data(), nullptr};
  char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe[1], 1);
    ::dup2(pipe[1], 2);
    // setgroups and setgid must come before setuid, because they fail once root is given up. Exit
    // status 120 marks a failed identity change, and 127 marks a failed exec.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(120);
    ::execve(copy.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(pipe[1]);
  std::string output;
  char chunk[4096];
  // Retries on EINTR and stops at end of file or at any other error.
  for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The child's gtest must report one passed test, so the disabled test really ran instead of
  // being filtered out.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// A process whose standard output is read line by line; ended with the object.
class LineSource {
 public:
  // If the pipe cannot be made, pid_ stays -1 and no process is started. write_end closes this
  // process's copy when the constructor returns, so end of file arrives once the child exits.
  // posix_spawn uses argv[0] as a path with no PATH search.
  explicit LineSource(std::vector<std::string> words) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    out_.reset(pipe[0]);
    UniqueFd write_end(pipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    std::vector<char*> argv;
    // words is held by value, so these data() pointers stay valid through the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Sends SIGTERM and reaps the child so that no process outlives the object; with no child, it
  // does nothing.
  ~LineSource() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line without its line feed; "" when none came within a minute.
  std::string next_line() {
    // Reads until the buffer holds a line feed, waiting at most 60000 ms per read. A timeout, end
    // of file or error returns "", which looks the same as an empty line.
    while (buffer_.find('\n') == std::string::npos) {
      pollfd ready{out_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 60000) != 1) return "";
      char chunk[4096];
      ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t end = buffer_.find('\n');
    std::string line = buffer_.substr(0, end);
    // Removes the line and its line feed; anything read beyond it stays for the next call.
    buffer_.erase(0, end + 1);
    return line;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd out_;
  std::string buffer_;
};

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // --print-address=1 makes the daemon write its address as its first line on standard output.
    address_ = bus_.next_line();
    ASSERT_FALSE(address_.empty()) << "no private bus";
  }
  // Starts the scripted manager, which ends its jobs with `result`.
  std::unique_ptr<LineSource> manager(const std::string& result, const std::string& parent = "") {
    // The script is looked up under MV_SOURCE_DIR, or under the current folder when that is unset.
    std::string script =
        std::string(std::getenv("MV_SOURCE_DIR") ? std::getenv("MV_SOURCE_DIR") : ".") +
        "/src/platform/testdata/scripted_service_manager.py";
    std::vector<std::string> words{"/usr/bin/python3", script, address_, result};
    if (!parent.empty()) words.push_back(parent);
    auto source = std::make_unique<LineSource>(words);
    EXPECT_EQ(source->next_line(), "ready");
    return source;
  }

  // Constructed before SetUp runs, so the bus is already starting when SetUp reads its address.
  LineSource bus_{{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}};
  std::string address_;
};

TEST_F(ScopeTest, BusWithoutManagerIsNoManager) {
  Result<std::unique_ptr<ServiceManager>> none = ServiceManager::at_address(address_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no service manager on the message bus");
}

TEST_F(ScopeTest, ScopeHoldsTheRunWithItsLimits) {
  // As the real manager does, the stand-in moves the process into a group named for
  // the scope, where this machine lets it make one.
  const std::optional<fs::path>& own = cgroup_places().unified;
  fs::path parent;
  // A parent folder is made only when the unified hierarchy is writable here. If create_directory
  // returns false because the folder already exists, the parent is dropped.
  if (own && ::access(own->c_str(), W_OK) == 0) {
    parent = *own / ("mv-test-scopes-" + std::to_string(::getpid()));
    if (!fs::create_directory(parent)) parent.clear();
  }
  std::unique_ptr<LineSource> stand_in = manager("done", parent.string());
  Result<std::unique_ptr<ServiceManager>> service = ServiceManager::at_address(address_);
  ASSERT_TRUE(service.ok()) << service.error();
  ProgramStart start{"/bin/sleep", {"600"}, "/", TreeBound::kServiceManager, service->get()};
  Result<StartedTree> started = ProcessTree::start(start);
  Json call = Json::parse(stand_in->next_line());
  EXPECT_EQ(call["method"], "StartTransientUnit");
  const std::string unit = call["name"];
  EXPECT_EQ(unit.rfind("marrowvale-command-", 0), 0u) << unit;
  // The unit name must end in the six characters ".scope".
  EXPECT_EQ(unit.substr(unit.size() - 6), ".scope");
  EXPECT_EQ(call["mode"], "fail");
  EXPECT_EQ(call["properties"]["TasksMax"], 64);
  EXPECT_EQ(call["properties"]["MemoryMax"], 536870912);
  EXPECT_EQ(call["aux"], Json::array());
  if (parent.empty()) {
    // The process never reached the scope: nothing here could end its tree.
    EXPECT_FALSE(started.ok());
    GTEST_SKIP() << "no cgroup v2 group for the stand-in's scope";
  }
  ASSERT_TRUE(started.ok()) << started.error();
  std::unique_ptr<ProcessTree> tree = std::move(started->tree);
  EXPECT_EQ(call["properties"]["PIDs"], Json::array({tree->pid()}));
  EXPECT_EQ(tree->bound(), TreeBound::kServiceManager);
  EXPECT_EQ(tree->group_folders(), std::vector<fs::path>{parent / unit});
  tree->end_tree();
  // After end_tree, the scope's group holds no process.
  EXPECT_EQ(mv::testing::read_file(parent / unit / "cgroup.procs"), "");
  tree.reset();
  // The manager removes its scope once empty; the stand-in leaves that to the test.
  fs::remove(parent / unit);
  fs::remove(parent);
}

TEST_F(ScopeTest, ScopeThatFailsFallsThrough) {
  std::unique_ptr<LineSource> stand_in = manager("failed");
  Result<std::unique_ptr<ServiceManager>> service = ServiceManager::at_address(address_);
  ASSERT_TRUE(service.ok()) << service.error();
  ProgramStart only{"/bin/sleep", {"600"}, "/", TreeBound::kServiceManager, service->get()};
  // With only the service-manager bound allowed, a failed job fails the start.
  Result<StartedTree> refused = ProcessTree::start(only);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the service manager's scope job ended as failed");
  EXPECT_NE(stand_in->next_line().find("StartTransientUnit"), std::string::npos);
  // With kAuto and the same manager, start asks the manager again and, after that fails, runs the
  // program under another bound.
  ProgramStart any{"/bin/sh", {"-c", "echo ran"}, "/", TreeBound::kAuto, service->get()};
  Result<StartedTree> tree = ProcessTree::start(any);
  ASSERT_TRUE(tree.ok()) << tree.error();
  EXPECT_NE(stand_in->next_line().find("StartTransientUnit"), std::string::npos);
  EXPECT_NE(tree->tree->bound(), TreeBound::kServiceManager);
  // Zero-filled so the four bytes read form a terminated string for EXPECT_STREQ.
  char text[16] = {};
  EXPECT_EQ(::read(tree->out.get(), text, sizeof text), 4);
  EXPECT_STREQ(text, "ran\n");
}

}  // namespace
}  // namespace mv::platform
