#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/child_launcher.h"
#include "platform/eintr.h"
#include "platform/process_tree.h"
#include "platform/run_cgroup.h"
#include "platform/run_group_supply.h"
#include "platform/tree_bounds.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace mv::platform {

struct ProcessTree::Held {
  pid_t pid = -1;
  UniqueFd pidfd;
  TreeBound bound = TreeBound::kProcessGroup;
  RunGroupSupply* supply = nullptr;
  std::vector<RunCgroup> groups;  // the first holds every process of the tree
  ProcessGroupTreeBound process_group;
  bool ended = false;  // seen ended; reaped only when the tree ends
  bool tree_ended = false;
  ProcessEnd end;
};

namespace {

Error os_error(const std::string& what, int code) {
  return error(what + ": " + std::system_category().message(code));
}

// A killed process can stay in the kernel for a while (a slow file system); past this
// the tree is left to the kernel rather than holding the worker for ever.
constexpr auto kEndBound = std::chrono::seconds(10);

// Leaves the ended process a zombie: while it is, neither its id nor its process
// group id can be given to an unrelated process that a later kill would then hit.
// None while it runs, or when a signal cut the wait short.
Result<std::optional<ProcessEnd>> read_end(int pidfd, bool wait) {
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
               WEXITED | WNOWAIT | (wait ? 0 : WNOHANG)) != 0) {
    if (errno != EINTR) return errno_error(errno);
    return std::optional<ProcessEnd>();
  }
  if (info.si_pid == 0) return std::optional<ProcessEnd>();
  ProcessEnd end;
  end.by_signal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  end.code = info.si_status;
  return std::optional<ProcessEnd>(end);
}

}  // namespace

int exit_code_of(const ProcessEnd& end, bool ended_by_end_tree) {
  if (!end.by_signal) return static_cast<std::int32_t>(end.code);
  if (ended_by_end_tree && end.code == SIGKILL) return 1;
  return 128 + end.code;
}

ProcessTree::ProcessTree(std::unique_ptr<Held> held) : held_(std::move(held)) {}

Result<StartedTree> ProcessTree::start(const ProgramStart& start) {
  std::unique_ptr<ProcessTree> tree(new ProcessTree(std::make_unique<Held>()));
  Held& held = *tree->held_;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return os_error("cannot make the output pipe", errno);
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return os_error("cannot make the error pipe", errno);
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return os_error("cannot open the null device", errno);

  std::vector<std::string> words;
  words.push_back(start.program.native());
  words.insert(words.end(), start.arguments.begin(), start.arguments.end());
  const ExecWords argv(std::move(words));
  const pid_t self = ::getpid();

  std::vector<TreeBound> order{start.bound};
  if (start.bound == TreeBound::kAuto) {
    order = {TreeBound::kServiceManager, TreeBound::kDelegatedGroup, TreeBound::kLegacyGroups};
    if (!start.whole_tree_only) order.push_back(TreeBound::kProcessGroup);
  }
  held.supply = start.supply;
  pid_t pid = -1;
  // Why the last bound tried could not hold the run.
  std::string refusal = "no bound can hold the run here";
  // Holds the groups a way readied, else keeps its reason as the refusal.
  auto take_groups = [&](Result<std::vector<RunCgroup>> groups) {
    if (!groups.ok()) {
      refusal = groups.error();
      return false;
    }
    held.groups = std::move(*groups);
    return true;
  };
  for (TreeBound bound : order) {
    held.groups.clear();
    ChildPlan plan;
    plan.program = start.program.c_str();
    plan.argv = argv.get();
    plan.envp = environ;
    plan.in = null_in.get();
    plan.out = out_write.get();
    plan.err = err_write.get();
    plan.reset_every_signal = true;
    plan.close_strays = true;
    plan.tree = true;
    plan.parent = self;
    plan.working_folder = start.working_folder.c_str();
    std::optional<ScopeTreeBound> scope;
    bool ready = true;
    switch (bound) {
      case TreeBound::kServiceManager: {
        Status found = scope.emplace(start.manager).find_manager();
        if (!found.ok()) refusal = found.error();
        // A gate that cannot be made passes the start on with the refusal it had.
        ready = found.ok() && scope->make_gate(plan).ok();
        break;
      }
      case TreeBound::kDelegatedGroup:
        ready =
            CgroupV2TreeBound::available() && take_groups(CgroupV2TreeBound::prepare(start.supply));
        break;
      case TreeBound::kLegacyGroups:
        ready =
            CgroupV1TreeBound::available() && take_groups(CgroupV1TreeBound::prepare(start.supply));
        break;
      case TreeBound::kAuto:
      case TreeBound::kProcessGroup:
        held.process_group.prepare(plan);
        break;
    }
    if (!ready) continue;
    for (std::size_t i = 0; i < held.groups.size(); ++i) plan.join[i] = held.groups[i].procs();

    int report_pipe[2];
    if (::pipe2(report_pipe, O_CLOEXEC) != 0)
      return os_error("cannot make the start report pipe", errno);
    UniqueFd report_read(report_pipe[0]), report_write(report_pipe[1]);
    plan.report = report_write.get();
    Result<pid_t> spawned = spawn_child(plan);
    report_write.reset();
    if (scope) scope->started();
    if (!spawned.ok()) return os_error("cannot start a process", spawned.code().value());
    pid = *spawned;
    if (scope) {
      Result<RunCgroup> group = scope->place(pid);
      if (!group.ok()) {
        pid = -1;
        refusal = group.error();
        continue;
      }
      held.groups.push_back(std::move(*group));
    }
    Status ran = await_exec(pid, std::move(report_read));
    if (ran.ok()) {
      held.bound = bound;
      break;
    }
    pid = -1;
    // This process may make the groups but not move into them: the next bound.
    if (ran.code()) return os_error("cannot run the program", ran.code().value());
    refusal = ran.error();
  }
  if (pid < 0) return error(refusal);
  held.pid = pid;
  held.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int watch_failure = errno;
  if (held.bound == TreeBound::kProcessGroup) held.process_group.started(held.pid);
  out_write.reset();
  err_write.reset();
  if (!held.pidfd) {  // a tree that cannot be watched is not run
    tree->end_tree();
    reap_child(pid);
    held.pid = -1;
    return os_error("cannot watch the started process", watch_failure);
  }
  return StartedTree{std::move(tree), std::move(out_read), std::move(err_read)};
}

std::vector<std::filesystem::path> ProcessTree::group_folders() const {
  std::vector<std::filesystem::path> folders;
  for (const RunCgroup& group : held_->groups) folders.push_back(group.path());
  return folders;
}

TreeBound ProcessTree::bound() const { return held_->bound; }
std::int64_t ProcessTree::pid() const { return held_->pid; }
const UniqueFd& ProcessTree::end_signal() const { return held_->pidfd; }

Result<std::optional<ProcessEnd>> ProcessTree::check_end() {
  if (held_->ended) return std::optional<ProcessEnd>(held_->end);
  MV_ASSIGN_OR_RETURN(std::optional<ProcessEnd> end, read_end(held_->pidfd.get(), false));
  if (end) {
    held_->ended = true;
    held_->end = *end;
  }
  return end;
}

Result<ProcessEnd> ProcessTree::wait_for_end() {
  while (!held_->ended) {
    MV_ASSIGN_OR_RETURN(std::optional<ProcessEnd> end, read_end(held_->pidfd.get(), true));
    if (end) {
      held_->ended = true;
      held_->end = *end;
    }
  }
  return held_->end;
}

void ProcessTree::end_tree() {
  if (held_->pid <= 0 || held_->tree_ended) return;
  held_->tree_ended = true;
  auto give_up = std::chrono::steady_clock::now() + kEndBound;
  if (!held_->groups.empty()) {
    held_->groups.front().end_members(give_up);
    return;
  }
  held_->process_group.end(held_->pid, give_up);
}

ProcessTree::~ProcessTree() {
  if (held_->pid <= 0) return;
  end_tree();
  // A first process that cannot be waited for is not waited for by the reap below either.
  (void)wait_for_end();
  siginfo_t info{};
  retry_on_eintr([&] {
    return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(held_->pidfd.get()), &info,
                    WEXITED);
  });
  // Each made group is removed, now that it is empty.
  if (held_->supply && !held_->groups.empty() && held_->bound != TreeBound::kServiceManager)
    held_->supply->retire(held_->bound, std::move(held_->groups));
  held_->groups.clear();
}

}  // namespace mv::platform
