/*
 * Starts a program without a shell through spawn_child, with standard input on /dev/null and both
 * outputs on close-on-exec pipes. It then reads the pipes with poll on the calling thread until
 * both close. A report pipe and await_exec turn a failed exec into an error before any output is
 * read. A ChildGroup shares its set of running ids with run_child, which adds the child after exec
 * and removes it only while the child is ended but not yet reaped, so end_all never signals an id
 * the system has handed to another process.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/child_launcher.h"
#include "platform/eintr.h"
#include "platform/helper_process.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace mv::platform {

namespace {

// A dialog answers a path or a word; more than this is not an answer.
constexpr std::size_t kOutputLimit = 1u << 20;

std::string reason(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// Copies the process environment, dropping each entry whose name is set in extra, then appends
// extra; with HOME=/home/u present and extra {HOME, /x}, the result holds HOME=/x alone. The size
// check keeps entry[name.size()] in range, and the = check keeps HOME from matching HOMEDIR.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
        replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// The exit status, none when a signal ended the child; else why it cannot be reaped.
Result<std::optional<int>> wait_for(pid_t pid) {
  int status = 0;
  if (retry_on_eintr([&] { return ::waitpid(pid, &status, 0); }) < 0)
    return error(reason("waitpid", errno));
  if (!WIFEXITED(status)) return std::optional<int>();
  return std::optional<int>(WEXITSTATUS(status));
}

}  // namespace

// ended_ is set under the same lock that add takes, so a child added after this returns is refused
// and killed by run_child.
void ChildGroup::end_all() {
  MutexLock lock(mu_);
  ended_ = true;
  for (pid_t pid : running_) ::kill(pid, SIGKILL);
}

bool ChildGroup::add(pid_t pid) {
  MutexLock lock(mu_);
  if (ended_) return false;
  running_.insert(pid);
  return true;
}

void ChildGroup::remove(pid_t pid) {
  MutexLock lock(mu_);
  running_.erase(pid);
}

Result<HelperOutput> run_child(const ChildSpec& spec, ChildGroup* group) {
  // A NUL byte would cut the entry short once it is passed on as a C string.
  for (const auto& [name, value] : spec.env)
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
      return error("an environment value holds a NUL byte");
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return error(reason("pipe", errno));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return error(reason("pipe", errno));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return error(reason("cannot start the helper", errno));

  // argv[0] is the file name alone, so /bin/sh runs as sh.
  std::vector<std::string> args{spec.program.filename().string()};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  const ExecWords argv(std::move(args));
  const ExecWords envp(environment_with(spec.env));

  ChildPlan plan;
  plan.program = spec.program.c_str();
  plan.argv = argv.get();
  plan.envp = envp.get();
  plan.in = null_in.get();
  plan.out = out_write.get();
  plan.err = err_write.get();
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return error(reason("pipe", errno));
  UniqueFd report_read(report_pipe[0]), report_write(report_pipe[1]);
  plan.report = report_write.get();
  Result<pid_t> spawned = spawn_child(plan);
  if (!spawned.ok()) return error(reason("cannot start the helper", spawned.code().value()));
  const pid_t pid = *spawned;
  // The parent's copy of the report pipe is closed first, leaving only the child's copy, which
  // O_CLOEXEC closes at a successful exec.
  report_write.reset();
  if (Status ran = await_exec(pid, std::move(report_read)); !ran.ok())
    return error("cannot start the helper: " + ran.error());
  // If the group has already ended, the child is killed at once, but its output is still drained
  // and the child is reaped below.
  if (group && !group->add(pid)) ::kill(pid, SIGKILL);
  // Closing the parent's write ends lets each read reach end of file once the child closes its
  // copies.
  out_write.reset();
  err_write.reset();

  HelperOutput result;
  std::string err_bytes;  // drained so the child never blocks on a full pipe; not used
  std::string failure;
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  char buf[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failure = reason("poll", errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1, which poll skips, and a pipe with no event this round is left for
      // the next.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = reason("read", errno);
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      std::string& sink = i == 0 ? result.out : err_bytes;
      // Standard error keeps draining but stops growing at the limit; standard output may pass the
      // limit by up to one buffer, and doing so ends the run.
      if (i == 0 || sink.size() < kOutputLimit) sink.append(buf, static_cast<std::size_t>(n));
      if (result.out.size() > kOutputLimit) failure = "the helper wrote too much";
    }
    if (!failure.empty()) break;
  }
  // A failed run kills the child so the waits below cannot block on a child that is still writing.
  if (!failure.empty()) ::kill(pid, SIGKILL);
  if (group) {
    // Ended but not reaped: its number stays its own while the group lets go.
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so its id stays taken while remove
    // runs.
    retry_on_eintr(
        [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); });
    group->remove(pid);
  }
  // The child is reaped even on failure, so no zombie is left, and a read failure is then reported
  // ahead of the exit status.
  Result<std::optional<int>> status = wait_for(pid);
  if (!failure.empty()) return error(std::move(failure));
  MV_ASSIGN_OR_RETURN(result.exit_status, std::move(status));
  return result;
}

}  // namespace mv::platform
