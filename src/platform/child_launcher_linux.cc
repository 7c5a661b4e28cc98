#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/child_launcher.h"
#include "platform/eintr.h"
#include "platform/process_tree.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace mv::platform {

ExecWords::ExecWords(std::vector<std::string> words) : words_(std::move(words)) {
  pointers_.reserve(words_.size() + 1);
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

namespace {

void reset_signals(bool every) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (!every && sig != SIGPIPE &&
        (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN ||
         now.sa_handler == SIG_DFL))
      continue;
    ::sigaction(sig, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void cap_tree(const ChildPlan& plan) {
  rlimit memory{};
  if (::getrlimit(RLIMIT_AS, &memory) == 0) {
    rlim_t cap = std::min<rlim_t>(memory.rlim_max, kTreeMemoryBytes);
    memory.rlim_cur = cap;
    memory.rlim_max = cap;
    ::setrlimit(RLIMIT_AS, &memory);
  }
  rlimit tasks{};
  if (plan.tasks > 0 && ::getrlimit(RLIMIT_NPROC, &tasks) == 0) {
    tasks.rlim_max = std::min(tasks.rlim_max, plan.tasks);
    tasks.rlim_cur = std::min(tasks.rlim_cur, tasks.rlim_max);
    ::setrlimit(RLIMIT_NPROC, &tasks);
  }
}

// Runs in the new process, which may share the parent's memory until it execs: only
// system calls, nothing written but its own stack.
[[noreturn]] void exec_in_child(const ChildPlan& plan) {
  if (plan.gate[0] >= 0) {  // the parent places this process first, or gives up
    ::close(plan.gate[1]);
    char go = 0;
    ssize_t n;
    do n = ::read(plan.gate[0], &go, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) ::_exit(127);
  }
  // Joined before the program runs, so that everything it starts is in the groups.
  for (int procs : plan.join) {
    if (procs >= 0 && ::write(procs, "0", 1) != 1) {
      int failure = kJoinFailed;
      [[maybe_unused]] ssize_t n = ::write(plan.report, &failure, sizeof failure);
      ::_exit(127);
    }
  }
  if (plan.tree) {
    ::setpgid(0, 0);
    // Ends the first process if this program dies; its escapees are the group's to end.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent) ::_exit(127);
  }
  reset_signals(plan.reset_every_signal);
  if (plan.tree) cap_tree(plan);
  int failure = 0;
  if (::dup2(plan.in, 0) < 0 || ::dup2(plan.out, 1) < 0 || ::dup2(plan.err, 2) < 0 ||
      (plan.working_folder && ::chdir(plan.working_folder) != 0)) {
    failure = errno;
  } else {
    // Descriptors another thread opened without close-on-exec stay out of the command.
    if (plan.close_strays) ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(plan.program, plan.argv, plan.envp);
    failure = errno;
  }
  [[maybe_unused]] ssize_t n = ::write(plan.report, &failure, sizeof failure);
  ::_exit(127);
}

}  // namespace

// vfork shares the address space instead of copying it, which is what makes a start
// cheap in a large program. Signals stay blocked until the child has reset every
// handler, so no handler of this program ever runs in it.
// A child that waits at its gate must not share memory with this process, which goes
// on meanwhile: that one is forked.
__attribute__((noinline)) Result<pid_t> spawn_child(const ChildPlan& plan) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = plan.gate[0] >= 0 ? ::fork() : ::vfork();
  if (pid == 0) exec_in_child(plan);
  const int saved = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return errno_error(saved);
  return pid;
}

Status await_exec(pid_t pid, UniqueFd report) {
  int failure = 0;
  // The write end closes at the exec; only a failure writes to it.
  const ssize_t n = retry_on_eintr([&] { return ::read(report.get(), &failure, sizeof failure); });
  if (n < static_cast<ssize_t>(sizeof failure)) return ok_status();
  reap_child(pid);
  if (failure == kJoinFailed) return error("cannot join the run's group");
  return errno_error(failure != 0 ? failure : EIO);
}

void reap_child(pid_t pid) {
  int status;
  retry_on_eintr([&] { return ::waitpid(pid, &status, 0); });
}

}  // namespace mv::platform
