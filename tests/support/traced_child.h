// A child process under ptrace for tests that stop or kill code at each of
// its system calls.
#pragma once

#include <sys/types.h>

#include <functional>

namespace mv::testing {

// Forks a child that runs `body` and exits 0, traced by the caller with
// PTRACE_O_TRACESYSGOOD and PTRACE_O_EXITKILL; returns with the child
// stopped before `body`, ready for PTRACE_SYSCALL.
pid_t start_traced(const std::function<void()>& body);

}  // namespace mv::testing
