/*
 * Lets the signed-in user pick a local folder, then registers it with the service as a workspace.
 * The picker runs through run_blocking on the task runtime. The session is compared before and
 * after the picker, so a folder chosen under one account is never recorded for another. The stored
 * selection carries the account, for later steps to check.
 */
#include "lib/workspace_select.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/run_blocking.h"
#include "lib/api_request.h"
#include "workspace/folder_choice.h"

namespace mv {

namespace {

using Choice = Result<std::optional<std::filesystem::path>>;

constexpr std::size_t kNameScalars = 80;

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  return home ? std::optional<std::string>(home) : std::nullopt;
}

}  // namespace

Result<Json> workspace_select(AppState& state, TaskRuntime& runtime) {
  // Any error from the account request is returned before the picker opens.
  MV_TRY(api_request(state, "GET", "/api/me"));
  const std::optional<std::string> account = state.current_session.get();
  if (!account) return error("Sign in first");

  std::shared_ptr<platform::Desktop> desktop = state.desktop;
  if (!desktop) return error("Cannot open folder picker");
  std::optional<std::string> home = home_folder();
  std::optional<Choice> choice = run_blocking<Choice>(
      runtime, [desktop, home] { return pick_workspace_folder(*desktop, home); });
  if (!choice) return error("Folder picker stopped");
  if (!choice->ok()) return std::move(*choice).take_error();
  // A cancelled picker is an ordinary answer, not an error.
  if (!choice->value()) return Json{{"cancelled", true}};
  const std::filesystem::path root = *choice->value();

  if (state.current_session.get() != account)
    return error("Account changed; choose the folder again");
  // Whatever runs for the previous folder stops, even if the registration fails.
  state.local_stop->store(true);

  const std::string name = first_scalars(path_text(root.filename()), kNameScalars);
  MV_ASSIGN_OR_RETURN(Json answer, api_request(state, "POST", "/api/harness/workspaces",
                                               Json{{"kind", "windows"}, {"name", name}}));
  // find is only called on an object; any other answer counts as a failed registration.
  const auto id = answer.is_object() ? answer.find("id") : answer.end();
  if (!answer.is_object() || id == answer.end() || !id->is_string())
    return error("Workspace registration failed");
  state.workspace.set(SelectedWorkspace{root, id->get<std::string>(), *account});
  return Json{{"path", path_text(root)}, {"workspace", answer}};
}

}  // namespace mv
