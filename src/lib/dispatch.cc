/*
 * Maps each of the 26 page commands to a body that reads its arguments, takes the shared AppState
 * and calls the command's function. dispatch_command looks the name up and, on the calling thread,
 * takes the state, the updater plugin entry and the task runtime. It then either runs the body at
 * once or moves the request into a spawned task. Every body runs inside run_command_guarded, so an
 * exception becomes an error reply naming the command instead of escaping into the shell or the
 * task.
 */
#include "lib/dispatch.h"

#include <array>
#include <memory>
#include <new>
#include <string_view>

#include "lib/chat.h"
#include "lib/command_call.h"
#include "lib/connect.h"
#include "lib/harness.h"
#include "lib/immediate_commands.h"
#include "lib/models.h"
#include "lib/mothership.h"
#include "lib/sign_in.h"
#include "lib/updates.h"
#include "lib/workspace_select.h"
#include "lib/workspace_step.h"

namespace mv {

namespace {

// Where a command runs: on the main thread at once, or as a task of its own.
enum class Runs { kNow, kAsTask };

using Body = Result<Json> (*)(const CommandCall& call);

// One table entry: the name that find_command matches exactly, where the command runs, and a
// captureless lambda, which converts to the Body function pointer and lets the table be constexpr.
struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// Arguments in table order are read before the state is taken; the first
// that cannot be read rejects the call before the body runs.
#define MV_STATE MV_ASSIGN_OR_RETURN(std::shared_ptr<AppState> s, call.state())

// Lookup scans the whole table, so order has no effect. With std::array, fewer than 26
// initialisers would leave empty entries whose zero-length names can never match, because
// find_command rejects names under 2 bytes.
constexpr std::array<Command, 26> kCommands = {{
    {"me", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_STATE;
       return me(*s);
     }},
    {"chat", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(Json messages, call.json("messages"));
       MV_STATE;
       return chat(*s, messages);
     }},
    {"info", Runs::kNow,
     [](const CommandCall& call) -> Result<Json> {
       MV_STATE;
       return info(*s);
     }},
    {"health", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_STATE;
       return health(*s);
     }},
    {"decide", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string id, call.text("id"));
       // Arguments are read in this order, so a missing id is reported ahead of a missing approve
       // flag.
       MV_ASSIGN_OR_RETURN(bool approve, call.flag("approve"));
       MV_STATE;
       return decide(*s, id, approve);
     }},
    {"verify", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string link, call.text("link"));
       MV_STATE;
       return verify(*s, link);
     }},
    {"sign_out", Runs::kNow,
     [](const CommandCall& call) -> Result<Json> {
       MV_STATE;
       return sign_out(*s);
     }},
    {"platform", Runs::kNow, [](const CommandCall&) -> Result<Json> { return platform_name(); }},
    {"approvals", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::optional<std::string> status, call.opt_text("status"));
       MV_STATE;
       return approvals(*s, status);
     }},
    {"open_link", Runs::kNow,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string url, call.text("url"));
       MV_STATE;
       return open_link(*s, url);
     }},
    {"magic_link", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string email, call.text("email"));
       MV_STATE;
       return magic_link(*s, email);
     }},
    {"disconnect", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string toolkit, call.text("toolkit"));
       MV_STATE;
       return disconnect(*s, toolkit);
     }},
    {"mothership", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string path, call.text("path"));
       // The body argument may be absent; the optional is passed to mothership as read.
       MV_ASSIGN_OR_RETURN(std::optional<Json> body, call.opt_json("body"));
       MV_STATE;
       return mothership(*s, path, body);
     }},
    {"auth_config", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_STATE;
       return auth_config(*s);
     }},
    {"google_poll", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string poll, call.text("poll"));
       MV_STATE;
       return google_poll(*s, poll);
     }},
    {"google_start", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_STATE;
       return google_start(*s);
     }},
    {"check_update", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> { return check_update(call.updater()); }},
    {"model_request", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string op, call.text("operation"));
       MV_ASSIGN_OR_RETURN(std::optional<std::string> id, call.opt_text("id"));
       MV_STATE;
       return model_request(*s, op, id);
     }},
    {"connect_start", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string toolkit, call.text("toolkit"));
       MV_STATE;
       return connect_start(*s, toolkit);
     }},
    {"connect_batch", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string group, call.text("group"));
       MV_STATE;
       return connect_batch(*s, group);
     }},
    {"connect_groups", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_STATE;
       return connect_groups(*s);
     }},
    {"connect_status", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_STATE;
       return connect_status(*s);
     }},
    {"install_update", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> { return install_update(call.updater()); }},
    {"workspace_step", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string id, call.text("id"));
       MV_STATE;
       return workspace_step(*s, call.runtime(), id);
     }},
    {"harness_request", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string op, call.text("operation"));
       MV_ASSIGN_OR_RETURN(std::optional<Json> payload, call.opt_json("payload"));
       MV_STATE;
       return harness_request(*s, op, payload);
     }},
    {"workspace_select", Runs::kAsTask,
     [](const CommandCall& call) -> Result<Json> {
       MV_STATE;
       return workspace_select(*s, call.runtime());
     }},
}};

#undef MV_STATE

// Matches by byte length first, then byte for byte; no command is shorter
// than 2 or longer than 16 bytes.
const Command* find_command(std::string_view name) {
  // Example: "x" (1 byte) or a 17-byte name is rejected before the scan, and "chat" is compared
  // only with the other 4-byte names.
  if (name.size() < 2 || name.size() > 16) return nullptr;
  for (const Command& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

}  // namespace

// Catches every exception the body throws. With chat as the name, bad_alloc gives "Command `chat`
// ran out of memory", a std::exception with message "x" gives "Command `chat` failed: x", and
// anything else gives "Command `chat` failed".
Result<Json> run_command_guarded(std::string_view command,
                                 const std::function<Result<Json>()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return error("Command `" + std::string(command) + "` ran out of memory");
  } catch (const std::exception& e) {
    return error("Command `" + std::string(command) + "` failed: " + e.what());
  } catch (...) {
    return error("Command `" + std::string(command) + "` failed");
  }
}

// An exact, case-sensitive match: "Me" or "me " is not a command.
bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool dispatch_command(InvokeRequest& request, AppHandle& app) {
  const Command* command = find_command(request.command);
  if (!command) return false;
  // Taken on the main thread as the call arrives; a task owns its share.
  std::shared_ptr<AppState> state = app.state<AppState>();
  // Looked up for every command, though only check_update and install_update read it through
  // call.updater().
  std::shared_ptr<const Json> updater = app.plugin("updater");
  TaskRuntime& runtime = app.runtime();
  // For kNow the reply is sent before dispatch_command returns, with the state and updater moved
  // into the call.
  if (command->runs == Runs::kNow) {
    CommandCall call(command->name, request.args, std::move(state), std::move(updater), runtime);
    // command->name is used for the error text rather than request.command; both hold the same
    // bytes after the match.
    request.reply.send(run_command_guarded(command->name, [&] { return command->body(call); }));
    return true;
  }
  // std::function needs a copyable callable; the request itself is move-only.
  auto owned = std::make_shared<InvokeRequest>(std::move(request));
  // The lambda copies the shared state and updater, so they live as long as the task. runtime is
  // captured by reference, and command points into the static table, which outlives any task.
  runtime.spawn([owned, command, state = std::move(state), updater = std::move(updater),
                 &runtime] {
    CommandCall call(command->name, owned->args, state, updater, runtime);
    owned->reply.send(run_command_guarded(command->name, [&] { return command->body(call); }));
  });
  return true;
}

}  // namespace mv
