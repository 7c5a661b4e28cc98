// A child process under ptrace for tests that stop or kill code at each of
// its system calls.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace mv::testing {

// Forks a child that runs `body` and exits 0, traced by the caller with
// PTRACE_O_TRACESYSGOOD and PTRACE_O_EXITKILL; returns with the child
// stopped before `body`, ready for PTRACE_SYSCALL.
pid_t start_traced(const std::function<void()>& body);

// Lets a child from start_traced run to the entry of its system call number `call`
// (counted from 1), where it stays stopped; signals reach it as they would untraced.
// Returns false when the child ended first, reaped, its wait status in `ended`: how
// many calls a run makes varies (the allocator maps memory when it happens to need
// some), so a caller must expect it. `calls`, if given, gets each call's number.
bool run_to_call(pid_t child, long call, int* ended, std::vector<long>* calls = nullptr);

// The exit code of a wait status; 128 + the signal for a child a signal ended.
int exit_code(int status);

}  // namespace mv::testing
