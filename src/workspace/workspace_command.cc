#include "workspace/workspace_command.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "platform/process_tree.h"
#include "platform/program_lookup.h"
#include "workspace/bounded_command.h"
#include "workspace/command_output.h"
#include "workspace/executable_search.h"

namespace mv {
namespace {

constexpr std::size_t kMaxExecutableBytes = 80;
constexpr std::size_t kMaxArguments = 40;
constexpr std::size_t kMaxArgumentBytes = 3999;

bool executable_form_ok(const std::string& name) {
  if (name.size() > kMaxExecutableBytes) return false;
  for (char c : name) {
    bool ok = is_ascii_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Both output pipes and the end of the first process, watched by one poll on the
// thread that runs the command.
class RunWatch {
 public:
  RunWatch(UniqueFd out, UniqueFd err, int end_fd) : out_(std::move(out)), err_(std::move(err)) {
    fds_[0] = {out_.get(), POLLIN, 0};
    fds_[1] = {err_.get(), POLLIN, 0};
    fds_[2] = {end_fd, POLLIN, 0};
  }

  CommandOutput& output() { return output_; }
  bool pipes_open() const { return fds_[0].fd >= 0 || fds_[1].fd >= 0; }

  // Waits up to `wait` for output, or for the first process's end when `watch_end`,
  // and reads a chunk of each pipe that has one; true when the end was signalled.
  bool wait(std::chrono::milliseconds wait, bool watch_end) {
    if (::poll(fds_, watch_end ? 3 : 2, static_cast<int>(wait.count())) <= 0) return false;
    for (int i = 0; i < 2; ++i)
      if (fds_[i].fd >= 0 && fds_[i].revents != 0 && !pump_command_output(fds_[i].fd, output_))
        fds_[i].fd = -1;  // polled no more; closed with the watch
    return watch_end && fds_[2].revents != 0;
  }

 private:
  UniqueFd out_, err_;
  pollfd fds_[3];
  CommandOutput output_;
};

int exit_code_of(const platform::ProcessEnd& end, bool killed_by_runner) {
  if (!end.by_signal) return static_cast<std::int32_t>(end.code);
  if (killed_by_runner && end.code == SIGKILL) return 1;
  return 128 + end.code;
}

}  // namespace

Result<std::string> check_command_argument(const Json& element) {
  if (!element.is_string()) return error("Invalid argument");
  const std::string& text = element.get_ref<const std::string&>();
  if (text.size() > kMaxArgumentBytes || text.find('\0') != std::string::npos)
    return error("Invalid argument");
  return text;
}

Result<Json> run_bounded_command(const std::filesystem::path& root, const Json& args,
                                 const std::atomic<bool>& stop, const CommandLimits& limits) {
  using Clock = std::chrono::steady_clock;
  auto executable = args.is_object() ? args.find("executable") : args.end();
  if (!args.is_object() || executable == args.end() || !executable->is_string())
    return error("Missing executable");
  auto arguments = args.find("arguments");
  if (arguments == args.end() || !arguments->is_array()) return error("Missing arguments");
  const std::string& name = executable->get_ref<const std::string&>();
  if (!executable_form_ok(name)) return error("Invalid command");
  if (arguments->size() > kMaxArguments) return error("Invalid command");
  platform::ProgramStart start;
  for (const Json& element : *arguments) {
    MV_ASSIGN_OR_RETURN(std::string text, check_command_argument(element));
    start.arguments.push_back(std::move(text));
  }
  std::optional<std::filesystem::path> program =
      find_executable(root, name, platform::search_path_variable());
  if (!program) return error("Executable not found on PATH outside the workspace");
  if (stop.load()) return error("Task stopped");

  start.program = *program;
  start.working_folder = root;
  start.bound = limits.bound;
  UniqueFd out, err;
  std::unique_ptr<platform::ProcessTree> tree = platform::ProcessTree::start(start, out, err);
  if (!tree) return error("Cannot start command");
  RunWatch watch(std::move(out), std::move(err), tree->end_fd());

  const Clock::time_point started = Clock::now();
  auto over_time = [&] { return Clock::now() - started > limits.run_time; };
  platform::ProcessEnd end;
  bool killed = false;
  while (true) {
    if (stop.load() || over_time() || watch.output().size() > kCommandOutputLimit) {
      tree->end_tree();
      killed = true;
      if (tree->wait_for_end(end) != platform::ProcessTree::State::kEnded) {
        tree.reset();
        return error("Cannot stop command");
      }
      break;
    }
    // The interval ends early when the process ends, output comes or the time limit
    // falls inside it; a stop is seen at the next interval.
    auto left = limits.run_time - (Clock::now() - started) + std::chrono::milliseconds(1);
    auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                           std::chrono::milliseconds(0), limits.poll);
    if (!watch.wait(wait, true)) continue;
    platform::ProcessTree::State state = tree->check_end(end);
    if (state == platform::ProcessTree::State::kFailed) {
      tree.reset();
      return error("Cannot check command");
    }
    if (state == platform::ProcessTree::State::kEnded) break;
  }

  // What the first process left running ends with it.
  tree->end_tree();
  tree.reset();
  // A pipe held open by a process outside the tree must not hold the run.
  const Clock::time_point drained = Clock::now() + limits.reader_wait;
  while (watch.pipes_open()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(drained - Clock::now());
    if (left.count() <= 0) break;
    watch.wait(left, false);
  }
  std::size_t length = watch.output().size();
  return Json{{"cancelled", stop.load()},
              {"exitCode", exit_code_of(end, killed)},
              {"limited", over_time() || length > kCommandOutputLimit},
              {"output", lossy_text(watch.output().first(kCommandOutputLimit))}};
}

Result<Json> workspace_command(const std::filesystem::path& root, const Json& args,
                               const std::atomic<bool>& stop) {
  return run_bounded_command(root, args, stop, CommandLimits{});
}

}  // namespace mv
