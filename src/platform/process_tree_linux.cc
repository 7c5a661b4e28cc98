#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/process_tree.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace mv::platform {
namespace {

// A killed process can stay in the kernel for a while (a slow file system); past this
// the tree is left to the kernel rather than holding the worker for ever.
constexpr auto kEndBound = std::chrono::seconds(10);

std::string read_small_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The folder of this process's cgroup v2 group; none without a cgroup2 mount.
std::optional<std::filesystem::path> own_cgroup_folder() {
  std::string mount;
  std::istringstream mounts(read_small_file("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    std::size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    mount = field;
    break;
  }
  if (mount.empty()) return std::nullopt;
  std::istringstream groups(read_small_file("/proc/self/cgroup"));
  for (std::string line; std::getline(groups, line);)
    if (line.rfind("0::/", 0) == 0) return std::filesystem::path(mount) / line.substr(4);
  return std::nullopt;
}

int write_text_at(int folder, const char* name, const std::string& text) {
  UniqueFd fd(::openat(folder, name, O_WRONLY | O_CLOEXEC));
  if (!fd) return errno;
  return ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                          : errno;
}

struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long start_ticks = 0;
};

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  std::string text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcStat stat;
  stat.pid = pid;
  fields >> stat.state >> stat.parent >> stat.group;
  std::string skip;
  for (int i = 0; i < 16 && fields >> skip; ++i) {
  }
  if (!(fields >> stat.start_ticks)) return std::nullopt;
  return stat;
}

std::vector<ProcStat> process_table() {
  std::vector<ProcStat> table;
  DIR* proc = ::opendir("/proc");
  if (!proc) return table;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (std::optional<ProcStat> stat = read_proc_stat(static_cast<pid_t>(pid)))
      table.push_back(*stat);
  }
  ::closedir(proc);
  return table;
}

// Everything the new process needs, prepared before it exists: after the clone it may
// only make plain system calls (another thread may hold the allocator's lock).
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_folder;
  int null_in, out, err, report;
  int group_procs;  // the run group's cgroup.procs, or -1
  pid_t parent;
};

// Reported instead of an errno when the new process could not join the run's group.
constexpr int kJoinFailed = -1;

// Runs in the new process, which shares the parent's memory until it execs: only
// system calls, nothing written but its own stack.
[[noreturn]] void run_child(const ChildPlan& plan) {
  // Joined before the program runs, so that everything it starts is in the group.
  if (plan.group_procs >= 0 && ::write(plan.group_procs, "0", 1) != 1) {
    int failure = kJoinFailed;
    [[maybe_unused]] ssize_t n = ::write(plan.report, &failure, sizeof failure);
    ::_exit(127);
  }
  ::setpgid(0, 0);
  // Ends the first process if this program dies; its escapees are the group's to end.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.parent) ::_exit(127);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  rlimit memory{};
  if (::getrlimit(RLIMIT_AS, &memory) == 0) {
    rlim_t cap = std::min<rlim_t>(memory.rlim_max, kTreeMemoryBytes);
    memory.rlim_cur = cap;
    memory.rlim_max = cap;
    ::setrlimit(RLIMIT_AS, &memory);
  }
  int failure = 0;
  if (::dup2(plan.null_in, 0) < 0 || ::dup2(plan.out, 1) < 0 || ::dup2(plan.err, 2) < 0 ||
      ::chdir(plan.working_folder) != 0) {
    failure = errno;
  } else {
    // Descriptors another thread opened without close-on-exec stay out of the command.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(plan.program, plan.argv, plan.envp);
    failure = errno;
  }
  [[maybe_unused]] ssize_t n = ::write(plan.report, &failure, sizeof failure);
  ::_exit(127);
}

// A fresh group for one run, limited where the controllers exist; none when this
// system or this process cannot make one.
// vfork shares the address space instead of copying it, which is what makes a start
// cheap in a large program. Signals stay blocked until the child has reset every
// handler, so no handler of this program ever runs in it.
__attribute__((noinline)) pid_t spawn_child(const ChildPlan& plan) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::vfork();
  if (pid == 0) run_child(plan);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid;
}

UniqueFd make_run_group(std::filesystem::path& path) {
  std::optional<std::filesystem::path> own = own_cgroup_folder();
  if (!own) return UniqueFd();
  path = *own / ("marrowvale-command-" + std::to_string(::getpid()) + "-" +
                 std::to_string(precise_unix_time_ns()));
  if (::mkdir(path.c_str(), 0755) != 0) return UniqueFd();
  UniqueFd group(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!group) {
    ::rmdir(path.c_str());
    return UniqueFd();
  }
  write_text_at(group.get(), "pids.max", std::to_string(kTreeProcesses));
  write_text_at(group.get(), "memory.max", std::to_string(kTreeMemoryBytes));
  return group;
}

bool group_is_empty(int group) {
  UniqueFd events(::openat(group, "cgroup.events", O_RDONLY | O_CLOEXEC));
  if (!events) return true;
  char text[256];
  ssize_t n = ::pread(events.get(), text, sizeof text - 1, 0);
  if (n <= 0) return true;
  text[n] = '\0';
  return std::string_view(text, static_cast<std::size_t>(n)).find("populated 0") !=
         std::string_view::npos;
}

// Leaves the ended process a zombie: while it is, neither its id nor its process
// group id can be given to an unrelated process that a later kill would then hit.
bool read_end(int pidfd, bool wait, ProcessEnd& end, bool& failed) {
  siginfo_t info{};
  failed = false;
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
               WEXITED | WNOWAIT | (wait ? 0 : WNOHANG)) != 0) {
    if (errno != EINTR) failed = true;
    return false;
  }
  if (info.si_pid == 0) return false;
  end.by_signal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  end.code = info.si_status;
  return true;
}

}  // namespace

std::unique_ptr<ProcessTree> ProcessTree::start(const ProgramStart& start, UniqueFd& out,
                                                UniqueFd& err) {
  std::unique_ptr<ProcessTree> tree(new ProcessTree());
  int out_pipe[2], err_pipe[2], report_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return nullptr;
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return nullptr;
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  // vfork returns once the child has exec'd or failed: by then any report is written,
  // so an empty pipe (EAGAIN) means the program runs.
  if (::pipe2(report_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  UniqueFd report_read(report_pipe[0]), report_write(report_pipe[1]);
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return nullptr;

  std::vector<std::string> words;
  words.push_back(start.program.native());
  words.insert(words.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ChildPlan plan{start.program.c_str(),
                 argv.data(),
                 environ,
                 start.working_folder.c_str(),
                 null_in.get(),
                 out_write.get(),
                 err_write.get(),
                 report_write.get(),
                 -1,
                 ::getpid()};

  auto bound_by_process_group = [&] {
    if (tree->group_) ::rmdir(tree->group_path_.c_str());
    tree->group_.reset();
    // Orphans of the tree come to this process, so that they can be found and ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const ProcStat& stat : process_table())
      if (stat.parent == plan.parent) tree->children_before_.push_back(stat.pid);
  };
  UniqueFd group_procs;
  if (start.bound == TreeBound::kAuto) tree->group_ = make_run_group(tree->group_path_);
  if (tree->group_)
    group_procs.reset(::openat(tree->group_.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC));
  if (!group_procs) bound_by_process_group();
  plan.group_procs = group_procs.get();

  int failure = 0;
  pid_t pid = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    pid = spawn_child(plan);
    if (pid < 0) break;
    failure = 0;
    ssize_t n;
    do n = ::read(report_read.get(), &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(sizeof failure)) break;  // the program runs
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
    // This process may make the group but not move into it: bound by process group.
    if (failure != kJoinFailed || !tree->group_) break;
    bound_by_process_group();
    group_procs.reset();
    plan.group_procs = -1;
  }
  if (pid < 0) {
    if (tree->group_) ::rmdir(tree->group_path_.c_str());
    tree->group_.reset();
    return nullptr;
  }
  tree->pid_ = pid;
  tree->pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (std::optional<ProcStat> stat = read_proc_stat(tree->pid_))
    tree->start_ticks_ = stat->start_ticks;
  out_write.reset();
  err_write.reset();
  report_write.reset();
  if (!tree->pidfd_) {  // a tree that cannot be watched is not run
    tree->end_tree();
    int status;
    ::waitpid(pid, &status, 0);
    tree->pid_ = -1;
    if (tree->group_) ::rmdir(tree->group_path_.c_str());
    return nullptr;
  }
  out = std::move(out_read);
  err = std::move(err_read);
  return tree;
}

ProcessTree::State ProcessTree::wait_for_end(std::chrono::milliseconds wait, ProcessEnd& end,
                                             int wake) {
  if (ended_) {
    end = end_;
    return State::kEnded;
  }
  if (wait.count() > 0) {
    pollfd ready[2] = {{pidfd_.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    ::poll(ready, wake >= 0 ? 2 : 1, static_cast<int>(wait.count()));
  }
  bool failed = false;
  if (read_end(pidfd_.get(), false, end_, failed)) {
    ended_ = true;
    end = end_;
    return State::kEnded;
  }
  return failed ? State::kFailed : State::kRunning;
}

ProcessTree::State ProcessTree::wait_for_end(ProcessEnd& end) {
  while (!ended_) {
    bool failed = false;
    if (read_end(pidfd_.get(), true, end_, failed)) {
      ended_ = true;
    } else if (failed) {
      return State::kFailed;
    }
  }
  end = end_;
  return State::kEnded;
}

void ProcessTree::end_tree() {
  if (pid_ <= 0) return;
  auto give_up = std::chrono::steady_clock::now() + kEndBound;
  if (group_) {
    bool killed = write_text_at(group_.get(), "cgroup.kill", "1") == 0;
    UniqueFd events(::openat(group_.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
    while (!group_is_empty(group_.get()) && std::chrono::steady_clock::now() < give_up) {
      if (!killed) {  // kernels before 5.14: kill each member until none is left
        std::istringstream procs(read_small_file(group_path_ / "cgroup.procs"));
        for (pid_t member; procs >> member;) ::kill(member, SIGKILL);
      }
      // The file signals a change of "populated"; the bound only covers a missed one.
      pollfd change{events.get(), POLLPRI, 0};
      ::poll(&change, 1, 50);
    }
    return;
  }
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  while (std::chrono::steady_clock::now() < give_up) {
    sweep_escapees();
    bool left = false;
    for (const ProcStat& stat : process_table())
      if (stat.state != 'Z' && stat.pid != pid_ &&
          (stat.group == pid_ || stat.parent == ::getpid()) &&
          std::find(children_before_.begin(), children_before_.end(), stat.pid) ==
              children_before_.end() &&
          stat.start_ticks >= start_ticks_)
        left = true;
    if (!left) return;
    ::kill(-pid_, SIGKILL);
    timespec pause{0, 1'000'000};  // killed processes still on their way out
    ::nanosleep(&pause, nullptr);
  }
}

void ProcessTree::sweep_escapees() {
  const pid_t self = ::getpid();
  // Each round kills and reaps the tree's processes that reached this program; the
  // orphans of those then reach it in turn, so rounds go on until none is found.
  for (int round = 0; round < 4096; ++round) {
    std::vector<pid_t> found;
    for (const ProcStat& stat : process_table())
      if (stat.parent == self && stat.pid != pid_ && stat.start_ticks >= start_ticks_ &&
          std::find(children_before_.begin(), children_before_.end(), stat.pid) ==
              children_before_.end())
        found.push_back(stat.pid);
    if (found.empty()) return;
    for (pid_t pid : found) ::kill(pid, SIGKILL);
    for (pid_t pid : found) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

ProcessTree::~ProcessTree() {
  if (pid_ <= 0) return;
  end_tree();
  ProcessEnd ignored;
  wait_for_end(ignored);
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                  WEXITED) != 0 &&
         errno == EINTR) {
  }
  if (group_) {
    group_.reset();
    ::rmdir(group_path_.c_str());
  }
}

}  // namespace mv::platform
