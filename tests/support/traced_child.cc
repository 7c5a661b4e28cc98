/*
 * Runs test code in a forked child under ptrace. start_traced parks the child before its body and
 * sets the trace options. run_to_call resumes it from stop to stop and counts system-call entries
 * until the wanted one. exit_code turns a wait status into a shell-style code. run_to_call tells
 * syscall stops apart only by the mark that start_traced's PTRACE_O_TRACESYSGOOD sets, so it needs
 * a child from start_traced.
 */
#include "support/traced_child.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace mv::testing {

pid_t start_traced(const std::function<void()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  return child;
}

bool run_to_call(pid_t child, long call, int* ended, std::vector<long>* calls) {
  long seen = 0;
  long signal = 0;
  while (true) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(signal));
    signal = 0;
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child || WIFEXITED(status) || WIFSIGNALED(status)) {
      *ended = waited == child ? status : -1;
      return false;
    }
    // With TRACESYSGOOD a syscall stop reports SIGTRAP|0x80. Any other stop is a signal, which is
    // handed on at the next resume.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);
      continue;
    }
    // Asked of the kernel rather than counted by alternation, which a stop between
    // a call's entry and its exit would throw out of step.
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    if (calls) calls->push_back(static_cast<long>(info.entry.nr));
    if (++seen == call) return true;
  }
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 128 + 9 = 137; a status that is neither an exit nor a
  // signal death gives -1.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace mv::testing
