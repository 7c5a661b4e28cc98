#include "commands/dispatch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/run_blocking.h"
#include "base/task.h"
#include "commands/account.h"
#include "commands/approvals.h"
#include "commands/chat.h"
#include "commands/command_call.h"
#include "commands/connect.h"
#include "commands/harness.h"
#include "commands/models.h"
#include "commands/mothership.h"
#include "commands/program_info.h"
#include "commands/sign_in.h"
#include "commands/updates.h"
#include "commands/workspace_select.h"
#include "commands/workspace_step.h"

namespace mv {

namespace {

// Where a command runs: on the main thread at once, or as a task of its own.
enum class Runs { kNow, kAsTask };

// Before its first wait a task's body reads its arguments and writes them
// into a request: with arguments this small (what the shell parses on the
// main thread too) it starts right there, and no worker is woken for it.
constexpr std::size_t kStartHereArgsBytes = 64u << 10;

// Bodies that run now never wait; the others continue on the task pool, or
// for one stretch on the HTTP client's thread that brought their answer.
using Body = Task<Result<Json>> (*)(const CommandCall& call);

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// An argument's key, spelled as a literal in the table.
template <std::size_t N>
struct Key {
  // Implicit, so that the table writes Text<"id">.
  constexpr Key(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N]{};
};

template <class T, Result<T> (CommandCall::*read)(std::string_view) const, Key key>
struct Arg {
  using Value = T;
  static Result<T> from(const CommandCall& call) { return (call.*read)(key.view()); }
};

// The argument readers, one per kind.
template <Key key>
using Text = Arg<std::string, &CommandCall::text, key>;
template <Key key>
using Flag = Arg<bool, &CommandCall::flag, key>;
template <Key key>
using AnyJson = Arg<Json, &CommandCall::json, key>;
template <Key key>
using OptText = Arg<std::optional<std::string>, &CommandCall::opt_text, key>;
template <Key key>
using OptJson = Arg<std::optional<Json>, &CommandCall::opt_json, key>;

template <class T>
constexpr bool kIsTask = false;
template <class T>
constexpr bool kIsTask<Task<T>> = true;

// The first refusal among arguments read in table order.
template <class... Values>
std::optional<Error> first_refusal(const std::tuple<Result<Values>...>& read) {
  std::optional<Error> refused;
  auto passes = [&](const auto& arg) {
    if (!arg.ok()) refused = error(arg.error());
    return arg.ok();
  };
  std::apply([&](const auto&... arg) { (void)(passes(arg) && ...); }, read);
  return refused;
}

// Arguments in table order are read before the state is taken; the first
// that cannot be read rejects the call before the body runs.
template <auto body, class... Args>
Task<Result<Json>> with_state(const CommandCall& call) {
  // A braced list reads them left to right.
  std::tuple<Result<typename Args::Value>...> args{Args::from(call)...};
  if (std::optional<Error> refused = first_refusal(args)) co_return std::move(*refused);
  MV_CO_ASSIGN_OR_RETURN(std::shared_ptr<AppState> state, call.state());
  auto run = [&](auto&... arg) { return body(*state, *arg...); };
  if constexpr (kIsTask<decltype(std::apply(run, args))>)
    co_return co_await std::apply(run, args);
  else
    co_return std::apply(run, args);
}

template <auto body>
Task<Result<Json>> without_state(const CommandCall&) {
  co_return body();
}

// The update commands verify and replace the program's file: rare, long and
// disk-bound, so they run whole on the blocking pool, on the program's client.
using UpdateBody = Result<Json> (*)(const UpdateInputs& inputs);

template <UpdateBody body>
Task<Result<Json>> on_blocking_pool(const CommandCall& call) {
  auto state = call.state();
  UpdateInputs inputs{call.updater(), state.ok() ? (*state)->client : nullptr,
                      state.ok() ? (*state)->local_runs.run_groups() : nullptr};
  auto job = run_blocking("Command `" + std::string(call.command()) + "`",
                          [command = call.command(), inputs = std::move(inputs)] {
                            return run_command_guarded(command, [&] { return body(inputs); });
                          });
  MV_CO_ASSIGN_OR_RETURN(Result<Json> answer, co_await job);
  co_return answer;
}

constexpr std::array<Command, 26> kCommands = {{
    {"me", Runs::kAsTask, with_state<me>},
    {"chat", Runs::kAsTask, with_state<chat, AnyJson<"messages">>},
    {"info", Runs::kNow, with_state<info>},
    {"health", Runs::kAsTask, with_state<health>},
    {"decide", Runs::kAsTask, with_state<decide, Text<"id">, Flag<"approve">>},
    {"verify", Runs::kAsTask, with_state<verify, Text<"link">>},
    {"sign_out", Runs::kNow, with_state<sign_out>},
    {"platform", Runs::kNow, without_state<platform_name>},
    {"approvals", Runs::kAsTask, with_state<approvals, OptText<"status">>},
    {"open_link", Runs::kNow, with_state<open_link, Text<"url">>},
    {"magic_link", Runs::kAsTask, with_state<magic_link, Text<"email">>},
    {"disconnect", Runs::kAsTask, with_state<disconnect, Text<"toolkit">>},
    {"mothership", Runs::kAsTask, with_state<mothership, Text<"path">, OptJson<"body">>},
    {"auth_config", Runs::kAsTask, with_state<auth_config>},
    {"google_poll", Runs::kAsTask, with_state<google_poll, Text<"poll">>},
    {"google_start", Runs::kAsTask, with_state<google_start>},
    {"check_update", Runs::kAsTask, on_blocking_pool<check_update>},
    {"model_request", Runs::kAsTask, with_state<model_request, Text<"operation">, OptText<"id">>},
    {"connect_start", Runs::kAsTask, with_state<connect_start, Text<"toolkit">>},
    {"connect_batch", Runs::kAsTask, with_state<connect_batch, Text<"group">>},
    {"connect_groups", Runs::kAsTask, with_state<connect_groups>},
    {"connect_status", Runs::kAsTask, with_state<connect_status>},
    {"install_update", Runs::kAsTask, on_blocking_pool<install_update>},
    {"workspace_step", Runs::kAsTask, with_state<workspace_step, Text<"id">>},
    {"harness_request", Runs::kAsTask,
     with_state<harness_request, Text<"operation">, OptJson<"payload">>},
    {"workspace_select", Runs::kAsTask, with_state<workspace_select>},
}};

// Matches by byte length first, then byte for byte; no command is shorter
// than 2 or longer than 16 bytes.
const Command* find_command(std::string_view name) {
  if (name.size() < 2 || name.size() > 16) return nullptr;
  for (const Command& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

}  // namespace

namespace {

// The error text for what a body threw.
Error thrown_error(std::string_view command, const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return error("Command `" + std::string(command) + "` ran out of memory");
  } catch (const std::exception& e) {
    return error("Command `" + std::string(command) + "` failed: " + e.what());
  } catch (...) {
    return error("Command `" + std::string(command) + "` failed");
  }
}

// One call on its way: the request with its arguments, and the body's view of them.
struct Running {
  Running(InvokeRequest r, const Command& command, std::shared_ptr<AppState> state,
          const UpdaterSettings* updater)
      : request(std::move(r)), call(command.name, request.args, std::move(state), updater) {}
  InvokeRequest request;
  CommandCall call;
};

void run_command(const std::shared_ptr<Running>& running, const Command& command,
                 TaskRuntime& runtime) {
  try {
    start_task(runtime, guard_command(command.name, command.body(running->call)),
               [running](std::optional<Result<Json>> answer, const std::exception_ptr& thrown) {
                 running->request.reply.send(
                     answer ? std::move(*answer) : thrown_error(running->call.command(), thrown));
               });
  } catch (...) {
    // Not even the body's frame could be made.
    running->request.reply.send(thrown_error(running->call.command(), std::current_exception()));
  }
}

}  // namespace

Result<Json> run_command_guarded(std::string_view command,
                                 const std::function<Result<Json>()>& body) {
  try {
    return body();
  } catch (...) {
    return thrown_error(command, std::current_exception());
  }
}

Task<Result<Json>> guard_command(std::string_view command, Task<Result<Json>> body) {
  std::exception_ptr thrown;
  try {
    co_return co_await std::move(body);
  } catch (...) {
    thrown = std::current_exception();
  }
  co_return thrown_error(command, thrown);
}

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool dispatch_command(InvokeRequest& request, const CommandContext& context) {
  const Command* command = find_command(request.command);
  if (!command) return false;
  TaskRuntime& runtime = context.runtime;
  // Taken on the main thread as the call arrives; a task owns its share.
  // Shared: std::function needs a copyable callable, the request is move-only.
  auto running =
      std::make_shared<Running>(std::move(request), *command, context.state, context.updater);
  if (command->runs == Runs::kNow || running->request.args_bytes <= kStartHereArgsBytes) {
    run_command(running, *command, runtime);  // until the body's first wait, if it has one
    return true;
  }
  runtime.spawn([running, command, &runtime] { run_command(running, *command, runtime); });
  return true;
}

}  // namespace mv
