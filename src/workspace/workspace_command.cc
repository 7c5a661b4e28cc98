#include "workspace/workspace_command.h"

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_tree.h"
#include "platform/program_lookup.h"
#include "platform/wakeup_read.h"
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
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The readers of both pipes: started together, and joined before the run returns.
class OutputReaders {
 public:
  OutputReaders(UniqueFd out, UniqueFd err, platform::Wakeup cancel, platform::Wakeup passed)
      : out_(std::move(out)),
        err_(std::move(err)),
        cancel_(std::move(cancel)),
        passed_(std::move(passed)),
        output_(passed_) {
    out_thread_ = std::thread([this] { pump_command_output(out_.get(), output_, cancel_); });
    err_thread_ = std::thread([this] { pump_command_output(err_.get(), output_, cancel_); });
  }
  ~OutputReaders() { finish(std::chrono::milliseconds(0)); }
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;

  CommandOutput& output() { return output_; }
  // Turns readable once the output passed its limit.
  int limit_passed_fd() const { return passed_.fd(); }

  // Waits up to `wait` for both pipes to end, then ends the readers that still wait:
  // a pipe held open by a process outside the tree must not keep them.
  void finish(std::chrono::milliseconds wait) {
    if (!out_thread_.joinable()) return;
    if (!output_.wait_for_readers(2, wait)) cancel_.raise();
    out_thread_.join();
    err_thread_.join();
  }

 private:
  UniqueFd out_, err_;
  platform::Wakeup cancel_;
  platform::Wakeup passed_;
  CommandOutput output_;
  std::thread out_thread_, err_thread_;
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
  std::optional<platform::Wakeup> cancel = platform::Wakeup::create();
  std::optional<platform::Wakeup> passed = platform::Wakeup::create();
  if (!cancel || !passed) return error("Cannot start command");
  UniqueFd out, err;
  std::unique_ptr<platform::ProcessTree> tree = platform::ProcessTree::start(start, out, err);
  if (!tree) return error("Cannot start command");
  OutputReaders readers(std::move(out), std::move(err), std::move(*cancel), std::move(*passed));

  const Clock::time_point started = Clock::now();
  auto over_time = [&] { return Clock::now() - started > limits.run_time; };
  platform::ProcessEnd end;
  bool killed = false;
  while (true) {
    if (stop.load() || over_time() || readers.output().size() > kCommandOutputLimit) {
      tree->end_tree();
      killed = true;
      if (tree->wait_for_end(end) != platform::ProcessTree::State::kEnded) {
        tree.reset();
        return error("Cannot stop command");
      }
      break;
    }
    // The interval ends early when the process ends, the output passes its limit or
    // the time limit falls inside it; a stop is seen at the next interval.
    auto left = limits.run_time - (Clock::now() - started) + std::chrono::milliseconds(1);
    auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                           std::chrono::milliseconds(0), limits.poll);
    platform::ProcessTree::State state = tree->wait_for_end(wait, end, readers.limit_passed_fd());
    if (state == platform::ProcessTree::State::kFailed) {
      tree.reset();
      return error("Cannot check command");
    }
    if (state == platform::ProcessTree::State::kEnded) break;
  }

  // What the first process left running ends with it.
  tree->end_tree();
  tree.reset();
  readers.finish(limits.reader_wait);
  std::size_t length = readers.output().size();
  return Json{{"cancelled", stop.load()},
              {"exitCode", exit_code_of(end, killed)},
              {"limited", over_time() || length > kCommandOutputLimit},
              {"output", decode_utf8_lossy(readers.output().first(kCommandOutputLimit))}};
}

Result<Json> workspace_command(const std::filesystem::path& root, const Json& args,
                               const std::atomic<bool>& stop) {
  return run_bounded_command(root, args, stop, CommandLimits{});
}

}  // namespace mv
