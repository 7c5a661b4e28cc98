#include "lib/dispatch.h"

#include <array>
#include <memory>
#include <new>
#include <string_view>

#include "lib/chat.h"
#include "lib/command_args.h"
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

using Body = Result<Json> (*)(const Json& args, AppHandle& app);

struct Command {
  std::string_view name;
  bool immediate;
  Body body;
};

Result<std::shared_ptr<AppState>> state_of(AppHandle& app, std::string_view command) {
  auto state = app.state<AppState>();
  if (!state)
    return error("Application state is not ready for command `" + std::string(command) + "`");
  return state;
}

// Arguments in table order are read before the state is taken; the first
// that cannot be read rejects the call before the body runs.
#define MV_STATE(cmd) MV_ASSIGN_OR_RETURN(std::shared_ptr<AppState> s, state_of(app, cmd))

constexpr std::array<Command, 26> kCommands = {{
    {"me", false,
     [](const Json&, AppHandle& app) -> Result<Json> {
       MV_STATE("me");
       return me(*s);
     }},
    {"chat", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(Json messages, arg_json(a, "messages", "chat"));
       MV_STATE("chat");
       return chat(*s, messages);
     }},
    {"info", true,
     [](const Json&, AppHandle& app) -> Result<Json> {
       MV_STATE("info");
       return info(*s);
     }},
    {"health", false,
     [](const Json&, AppHandle& app) -> Result<Json> {
       MV_STATE("health");
       return health(*s);
     }},
    {"decide", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string id, arg_text(a, "id", "decide"));
       MV_ASSIGN_OR_RETURN(bool approve, arg_bool(a, "approve", "decide"));
       MV_STATE("decide");
       return decide(*s, id, approve);
     }},
    {"verify", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string link, arg_text(a, "link", "verify"));
       MV_STATE("verify");
       return verify(*s, link);
     }},
    {"sign_out", true,
     [](const Json&, AppHandle& app) -> Result<Json> {
       MV_STATE("sign_out");
       return sign_out(*s);
     }},
    {"platform", true, [](const Json&, AppHandle&) -> Result<Json> { return platform_name(); }},
    {"approvals", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::optional<std::string> status,
                           arg_opt_text(a, "status", "approvals"));
       MV_STATE("approvals");
       return approvals(*s, status);
     }},
    {"open_link", true,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string url, arg_text(a, "url", "open_link"));
       MV_STATE("open_link");
       return open_link(*s, url);
     }},
    {"magic_link", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string email, arg_text(a, "email", "magic_link"));
       MV_STATE("magic_link");
       return magic_link(*s, email);
     }},
    {"disconnect", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string toolkit, arg_text(a, "toolkit", "disconnect"));
       MV_STATE("disconnect");
       return disconnect(*s, toolkit);
     }},
    {"mothership", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string path, arg_text(a, "path", "mothership"));
       MV_ASSIGN_OR_RETURN(std::optional<Json> body, arg_opt_json(a, "body", "mothership"));
       MV_STATE("mothership");
       return mothership(*s, path, body);
     }},
    {"auth_config", false,
     [](const Json&, AppHandle& app) -> Result<Json> {
       MV_STATE("auth_config");
       return auth_config(*s);
     }},
    {"google_poll", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string poll, arg_text(a, "poll", "google_poll"));
       MV_STATE("google_poll");
       return google_poll(*s, poll);
     }},
    {"google_start", false,
     [](const Json&, AppHandle& app) -> Result<Json> {
       MV_STATE("google_start");
       return google_start(*s);
     }},
    {"check_update", false,
     [](const Json&, AppHandle& app) -> Result<Json> { return check_update(app); }},
    {"model_request", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string op, arg_text(a, "operation", "model_request"));
       MV_ASSIGN_OR_RETURN(std::optional<std::string> id, arg_opt_text(a, "id", "model_request"));
       MV_STATE("model_request");
       return model_request(*s, op, id);
     }},
    {"connect_start", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string toolkit, arg_text(a, "toolkit", "connect_start"));
       MV_STATE("connect_start");
       return connect_start(*s, toolkit);
     }},
    {"connect_batch", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string group, arg_text(a, "group", "connect_batch"));
       MV_STATE("connect_batch");
       return connect_batch(*s, group);
     }},
    {"connect_groups", false,
     [](const Json&, AppHandle& app) -> Result<Json> {
       MV_STATE("connect_groups");
       return connect_groups(*s);
     }},
    {"connect_status", false,
     [](const Json&, AppHandle& app) -> Result<Json> {
       MV_STATE("connect_status");
       return connect_status(*s);
     }},
    {"install_update", false,
     [](const Json&, AppHandle& app) -> Result<Json> { return install_update(app); }},
    {"workspace_step", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string id, arg_text(a, "id", "workspace_step"));
       MV_STATE("workspace_step");
       return workspace_step(*s, app.runtime(), id);
     }},
    {"harness_request", false,
     [](const Json& a, AppHandle& app) -> Result<Json> {
       MV_ASSIGN_OR_RETURN(std::string op, arg_text(a, "operation", "harness_request"));
       MV_ASSIGN_OR_RETURN(std::optional<Json> payload,
                           arg_opt_json(a, "payload", "harness_request"));
       MV_STATE("harness_request");
       return harness_request(*s, op, payload);
     }},
    {"workspace_select", false,
     [](const Json&, AppHandle& app) -> Result<Json> {
       MV_STATE("workspace_select");
       return workspace_select(*s, app.runtime());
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

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool dispatch_command(InvokeRequest& request, AppHandle& app) {
  const Command* command = find_command(request.command);
  if (!command) return false;
  if (command->immediate) {
    request.reply.send(
        run_command_guarded(command->name, [&] { return command->body(request.args, app); }));
    return true;
  }
  // std::function needs a copyable callable; the request itself is move-only.
  auto owned = std::make_shared<InvokeRequest>(std::move(request));
  app.runtime().spawn([owned, command, &app] {
    owned->reply.send(
        run_command_guarded(command->name, [&] { return command->body(owned->args, app); }));
  });
  return true;
}

}  // namespace mv
