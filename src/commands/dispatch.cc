#include "commands/dispatch.h"

#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "base/run_blocking.h"
#include "base/task.h"
#include "commands/chat.h"
#include "commands/command_call.h"
#include "commands/connect.h"
#include "commands/harness.h"
#include "commands/immediate_commands.h"
#include "commands/models.h"
#include "commands/mothership.h"
#include "commands/sign_in.h"
#include "commands/updates.h"
#include "commands/workspace_select.h"
#include "commands/workspace_step.h"

namespace mv {

namespace {

// Where a command runs: on the main thread at once, or as a task of its own.
enum class Runs { kNow, kAsTask };

// Bodies that run now never wait; the others continue on the task pool.
using Body = Task<Result<Json>> (*)(const CommandCall& call);

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// Arguments in table order are read before the state is taken; the first
// that cannot be read rejects the call before the body runs.
// The update commands verify and replace the program's file: rare, long and
// disk-bound, so they run whole on the blocking pool, on the program's client.
using UpdateBody = Result<Json> (*)(const std::shared_ptr<const Json>& settings,
                                    std::shared_ptr<HttpClient> client);

Task<Result<Json>> on_blocking_pool(const CommandCall& call, UpdateBody body) {
  auto state = call.state();
  std::shared_ptr<HttpClient> client = state.ok() ? (*state)->client : nullptr;
  auto job = run_blocking([command = call.command(), settings = call.updater(), body, client] {
    return run_command_guarded(command, [&] { return body(settings, client); });
  });
  std::optional<Result<Json>> answer = co_await job;
  if (!answer) co_return error("Command `" + std::string(call.command()) + "` could not start");
  co_return std::move(*answer);
}

#define MV_STATE MV_CO_ASSIGN_OR_RETURN(std::shared_ptr<AppState> s, call.state())

constexpr std::array<Command, 26> kCommands = {{
    {"me", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_STATE;
       co_return co_await me(*s);
     }},
    {"chat", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(Json messages, call.json("messages"));
       MV_STATE;
       co_return co_await chat(*s, messages);
     }},
    {"info", Runs::kNow,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_STATE;
       co_return info(*s);
     }},
    {"health", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_STATE;
       co_return co_await health(*s);
     }},
    {"decide", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string id, call.text("id"));
       MV_CO_ASSIGN_OR_RETURN(bool approve, call.flag("approve"));
       MV_STATE;
       co_return co_await decide(*s, id, approve);
     }},
    {"verify", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string link, call.text("link"));
       MV_STATE;
       co_return co_await verify(*s, link);
     }},
    {"sign_out", Runs::kNow,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_STATE;
       co_return sign_out(*s);
     }},
    {"platform", Runs::kNow,
     [](const CommandCall&) -> Task<Result<Json>> { co_return platform_name(); }},
    {"approvals", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::optional<std::string> status, call.opt_text("status"));
       MV_STATE;
       co_return co_await approvals(*s, status);
     }},
    {"open_link", Runs::kNow,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string url, call.text("url"));
       MV_STATE;
       co_return open_link(*s, url);
     }},
    {"magic_link", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string email, call.text("email"));
       MV_STATE;
       co_return co_await magic_link(*s, email);
     }},
    {"disconnect", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string toolkit, call.text("toolkit"));
       MV_STATE;
       co_return co_await disconnect(*s, toolkit);
     }},
    {"mothership", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string path, call.text("path"));
       MV_CO_ASSIGN_OR_RETURN(std::optional<Json> body, call.opt_json("body"));
       MV_STATE;
       co_return co_await mothership(*s, path, body);
     }},
    {"auth_config", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_STATE;
       co_return co_await auth_config(*s);
     }},
    {"google_poll", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string poll, call.text("poll"));
       MV_STATE;
       co_return co_await google_poll(*s, poll);
     }},
    {"google_start", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_STATE;
       co_return co_await google_start(*s);
     }},
    {"check_update", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       co_return co_await on_blocking_pool(call, check_update);
     }},
    {"model_request", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string op, call.text("operation"));
       MV_CO_ASSIGN_OR_RETURN(std::optional<std::string> id, call.opt_text("id"));
       MV_STATE;
       co_return co_await model_request(*s, op, id);
     }},
    {"connect_start", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string toolkit, call.text("toolkit"));
       MV_STATE;
       co_return co_await connect_start(*s, toolkit);
     }},
    {"connect_batch", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string group, call.text("group"));
       MV_STATE;
       co_return co_await connect_batch(*s, group);
     }},
    {"connect_groups", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_STATE;
       co_return co_await connect_groups(*s);
     }},
    {"connect_status", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_STATE;
       co_return co_await connect_status(*s);
     }},
    {"install_update", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       co_return co_await on_blocking_pool(call, install_update);
     }},
    {"workspace_step", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string id, call.text("id"));
       MV_STATE;
       co_return co_await workspace_step(*s, id);
     }},
    {"harness_request", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_CO_ASSIGN_OR_RETURN(std::string op, call.text("operation"));
       MV_CO_ASSIGN_OR_RETURN(std::optional<Json> payload, call.opt_json("payload"));
       MV_STATE;
       co_return co_await harness_request(*s, op, payload);
     }},
    {"workspace_select", Runs::kAsTask,
     [](const CommandCall& call) -> Task<Result<Json>> {
       MV_STATE;
       co_return co_await workspace_select(*s);
     }},
}};

#undef MV_STATE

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
          std::shared_ptr<const Json> updater, TaskRuntime& runtime)
      : request(std::move(r)),
        call(command.name, request.args, std::move(state), std::move(updater), runtime) {}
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

bool dispatch_command(InvokeRequest& request, AppHandle& app) {
  const Command* command = find_command(request.command);
  if (!command) return false;
  // Taken on the main thread as the call arrives; a task owns its share.
  std::shared_ptr<AppState> state = app.state<AppState>();
  std::shared_ptr<const Json> updater = app.plugin("updater");
  TaskRuntime& runtime = app.runtime();
  // Shared: std::function needs a copyable callable, the request is move-only.
  auto running = std::make_shared<Running>(std::move(request), *command, std::move(state),
                                           std::move(updater), runtime);
  if (command->runs == Runs::kNow) {
    run_command(running, *command, runtime);  // ends here: these bodies never wait
    return true;
  }
  runtime.spawn([running, command, &runtime] { run_command(running, *command, runtime); });
  return true;
}

}  // namespace mv
