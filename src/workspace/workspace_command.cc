/*
 * Runs one program from a JSON request and returns what it did as JSON. The request is checked
 * first: the executable name's form, the argument count and each argument. Then the program is
 * found on the search path and started as a bounded process tree. OutputWatch feeds stdout and
 * stderr into one CommandOutput while the loop polls. The loop ends when the first process ends,
 * stop is raised, the run time passes or the output goes over its limit. After that the whole tree
 * is ended and the pipes are drained for at most reader_wait. workspace_command turns the approved
 * bound into CommandLimits before calling run_bounded_command.
 */
#include "workspace/workspace_command.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "platform/output_watch.h"
#include "platform/process_tree.h"
#include "platform/process_tree_caps.h"
#include "workspace/bounded_command.h"
#include "workspace/command_bounds.h"
#include "workspace/command_output.h"
#include "workspace/executable_search.h"

namespace mv {
namespace {

// Tests hold these edges: an 81-byte name, 41 arguments or a 4000-byte argument is refused, while
// 40 arguments with one of 3999 bytes pass.
constexpr std::size_t kMaxExecutableBytes = 80;
constexpr std::size_t kMaxArguments = 40;
constexpr std::size_t kMaxArgumentBytes = 3999;

// Allows only ASCII letters, digits and . _ + -, so "/bin/true", "git status" and "a\b" fail. An
// empty name passes here and is refused later by find_executable.
bool executable_form_ok(const std::string& name) {
  if (name.size() > kMaxExecutableBytes) return false;
  for (char c : name) {
    bool ok = is_ascii_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Accepts only a JSON string of at most 3999 bytes with no NUL; a NUL would end the C string
// handed to the program early.
Result<std::string> check_command_argument(const Json& element) {
  if (!element.is_string()) return error("Invalid argument");
  const std::string& text = element.get_ref<const std::string&>();
  if (text.size() > kMaxArgumentBytes || text.find('\0') != std::string::npos)
    return error("Invalid argument");
  return text;
}

Result<Json> run_bounded_command(const std::filesystem::path& root, const Json& args,
                                 std::string_view search_path, const std::atomic<bool>& stop,
                                 const CommandLimits& limits) {
  using Clock = std::chrono::steady_clock;
  // For a non-object, end() is used so the single check below reports Missing executable for both
  // cases.
  auto executable = args.is_object() ? args.find("executable") : args.end();
  if (!args.is_object() || executable == args.end() || !executable->is_string())
    return error("Missing executable");
  // "arguments" is checked before the name's form, so {"executable":"a b"} with no arguments
  // reports Missing arguments.
  auto arguments = args.find("arguments");
  if (arguments == args.end() || !arguments->is_array()) return error("Missing arguments");
  const std::string& name = executable->get_ref<const std::string&>();
  if (!executable_form_ok(name)) return error("Invalid command");
  if (arguments->size() > kMaxArguments) return error("Invalid command");
  platform::ProgramStart start;
  // The first bad element ends the run with its error; earlier ones stay unused.
  for (const Json& element : *arguments) {
    MV_ASSIGN_OR_RETURN(std::string text, check_command_argument(element));
    start.arguments.push_back(std::move(text));
  }
  // The search error passes through unchanged, e.g. "Executable not found on PATH outside the
  // workspace".
  Result<std::filesystem::path> program = find_executable(root, name, search_path);
  if (!program.ok()) return std::move(program).take_error();
  // Checked once before start, so a raised stop never spawns a process.
  if (stop.load()) return error("Task stopped");

  start.program = *program;
  start.working_folder = root;
  start.bound = limits.bound;
  start.whole_tree_only = limits.whole_tree_only;
  start.supply = limits.groups;
  // Any start failure gives the same text, including a bound this machine cannot give.
  Result<platform::StartedTree> made = platform::ProcessTree::start(start);
  if (!made.ok()) return error("Cannot start command");
  std::unique_ptr<platform::ProcessTree> tree = std::move(made->tree);
  CommandOutput output;
  // output is declared before watch, so it outlives the callback that appends both streams into
  // it.
  platform::OutputWatch watch(std::move(made->out), std::move(made->err), *tree,
                              [&output](std::string_view chunk) { output.append(chunk); });

  const Clock::time_point started = Clock::now();
  auto over_time = [&] { return Clock::now() - started > limits.run_time; };
  platform::ProcessEnd end;
  bool killed = false;
  while (true) {
    // The buffer keeps one byte past kCommandOutputLimit, so size() > limit means the program
    // wrote more than the limit.
    if (stop.load() || over_time() || output.size() > kCommandOutputLimit) {
      tree->end_tree();
      // killed goes to exit_code_of; the tests expect exitCode 1 for runs ended by stop, time or
      // output.
      killed = true;
      Result<platform::ProcessEnd> ended = tree->wait_for_end();
      if (!ended.ok()) {
        tree.reset();
        return error("Cannot stop command");
      }
      end = *ended;
      break;
    }
    // The interval ends early when the process ends, output comes or the time limit
    // falls inside it; a stop is seen at the next interval.
    auto left = limits.run_time - (Clock::now() - started) + std::chrono::milliseconds(1);
    // Worked example: run_time 300 ms with 250 ms elapsed gives left = 51 ms, then capped at
    // limits.poll. The extra millisecond makes over_time(), which uses a strict >, true on the
    // next pass.
    auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                           std::chrono::milliseconds(0), limits.poll);
    // The tree is asked whether its first process ended only when wait returns true; otherwise the
    // loop rechecks stop, time and output.
    if (!watch.wait(wait, true)) continue;
    Result<std::optional<platform::ProcessEnd>> checked = tree->check_end();
    if (!checked.ok()) {
      tree.reset();
      return error("Cannot check command");
    }
    if (*checked) {
      end = **checked;
      break;
    }
  }

  // What the first process left running ends with it.
  tree->end_tree();
  // Read before the reset; caps of the bound actually used, which under kAuto may differ from any
  // requested way, become the result's "bounds".
  const platform::TreeCaps caps = platform::caps_of(tree->bound());
  tree.reset();
  // A pipe held open by a process outside the tree must not hold the run.
  const Clock::time_point drained = Clock::now() + limits.reader_wait;
  while (watch.pipes_open()) {
    // ceil means 0.4 ms left waits 1 ms instead of 0; once none is left the drain stops with pipes
    // still open.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(drained - Clock::now());
    if (left.count() <= 0) break;
    watch.wait(left, false);
  }
  std::size_t length = output.size();
  // The output is cut to kCommandOutputLimit bytes. lossy_text turns invalid UTF-8 into U+FFFD,
  // including a character split by that cut. "limited" checks over_time() again at this point.
  return Json{{"bounds", command_bounds_text(caps)},
              {"cancelled", stop.load()},
              {"exitCode", platform::exit_code_of(end, killed)},
              {"limited", over_time() || length > kCommandOutputLimit},
              {"output", lossy_text(output.first(kCommandOutputLimit))}};
}

// With kProcessGroup the bound is pinned. With kAuto the defaults stand. Any other way sets only
// whole_tree_only, so the run may use any whole-tree way but never falls back to a process group.
Result<Json> workspace_command(const std::filesystem::path& root, const Json& args,
                               std::string_view search_path, const std::atomic<bool>& stop,
                               platform::RunGroupSupply* groups, platform::TreeBound shown) {
  CommandLimits limits;
  limits.groups = groups;
  if (shown == platform::TreeBound::kProcessGroup) {
    limits.bound = shown;
  } else if (shown != platform::TreeBound::kAuto) {
    // Any of the ways that cap the whole tree keeps what the user approved.
    limits.whole_tree_only = true;
  }
  return run_bounded_command(root, args, search_path, stop, limits);
}

}  // namespace mv
