// Starts one child program from a plan made before it exists, and learns whether the
// program runs.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace mv::platform {

// Words for execve: the strings and the null-ended list of pointers into them.
class ExecWords {
 public:
  explicit ExecWords(std::vector<std::string> words);
  ExecWords(const ExecWords&) = delete;
  ExecWords& operator=(const ExecWords&) = delete;

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Everything the new process needs, prepared before it exists: after the clone it may
// only make plain system calls (another thread may hold the allocator's lock).
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int in = -1, out = -1, err = -1;  // become its standard input, output and error
  int report = -1;                  // the write end of the start report pipe
  // Every signal back to its default action; else only those with a handler and
  // SIGPIPE, as posix_spawn does. The signal mask is emptied either way.
  bool reset_every_signal = false;
  // Descriptors without close-on-exec, from 3 up, are closed at the exec as well.
  bool close_strays = false;
  // For the first process of a tree: its own process group, killed when this program
  // dies, its address space capped, and RLIMIT_NPROC lowered to `tasks` when not 0.
  bool tree = false;
  pid_t parent = 0;  // this program, which the tree's first process checks is alive
  rlim_t tasks = 0;
  const char* working_folder = nullptr;  // null: this program's own
  int join[2] = {-1, -1};                // cgroup.procs of the run's groups, or -1
  int gate[2] = {-1, -1};                // when not -1: the child waits for a byte on gate[0] first
};

// Reported instead of an errno when the new process could not join the run's group.
inline constexpr int kJoinFailed = -1;

// The new process's id; else the system's reason. Set `plan.report` first; close the
// write end in this process once this returns.
Result<pid_t> spawn_child(const ChildPlan& plan);

// Once the child's program runs; else what kept it from running (it is reaped): the
// system's reason, or, with no system code, that it could not join the run's group.
Status await_exec(pid_t pid, UniqueFd report);

// Waits for the child to end and reaps it.
void reap_child(pid_t pid);

}  // namespace mv::platform
