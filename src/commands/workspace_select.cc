/*
 * Lets a signed-in user pick a folder and register it with the service as a workspace. It confirms
 * the session through /api/me, runs the desktop folder picker on the blocking pool, checks that
 * the account did not change while the picker was open, stops the local runs, and registers the
 * folder under a shortened name. The new selection is stored only when the answer is an object
 * with a text id.
 */
#include "commands/workspace_select.h"

#include <filesystem>
#include <optional>
#include <string>

#include "app/api_request.h"
#include "app/selected_workspace.h"
#include "base/run_blocking.h"
#include "base/task_json.h"
#include "workspace/folder_choice.h"

namespace mv {

namespace {

using Choice = Result<std::optional<std::filesystem::path>>;

// The workspace name's limit; the tests show first_scalars counts scalar values, not bytes.
constexpr std::size_t kNameScalars = 80;

}  // namespace

Task<Result<Json>> workspace_select(AppState& state) {
  MV_CO_TRY(co_await api_request(state, "GET", "/api/me"));
  const std::optional<std::string> account = state.session.current();
  if (!account) co_return error("Sign in first");

  std::shared_ptr<platform::Desktop> desktop = state.desktop;
  if (!desktop) co_return error(kNoFolderPicker);
  std::optional<std::string> home =
      state.environment ? state.environment->get("HOME") : std::nullopt;
  auto pick = run_blocking("Folder picker",
                           [desktop, home] { return pick_workspace_folder(*desktop, home); });
  MV_CO_ASSIGN_OR_RETURN(Choice choice, co_await pick);
  if (!choice.ok()) co_return std::move(choice).take_error();
  if (!choice.value()) co_return json_fields("cancelled", true);
  const std::filesystem::path root = *choice.value();

  // The picker can stay open while the session changes; comparing with the account read before it
  // keeps a folder from being registered for someone else.
  if (state.session.current() != account) co_return error(kAccountChanged);
  // Whatever runs for the previous folder stops, even if the registration fails.
  state.local_runs.stop();

  const std::string name = first_scalars(path_text(root.filename()), kNameScalars);
  MV_CO_ASSIGN_OR_RETURN(Json answer,
                         co_await api_request(state, "POST", "/api/harness/workspaces",
                                              json_fields("kind", "windows", "name", name)));
  const auto id = answer.is_object() ? answer.find("id") : answer.end();
  if (!answer.is_object() || id == answer.end() || !id->is_string())
    co_return error("Workspace registration failed");
  state.local_runs.select(SelectedWorkspace{root, id->get<std::string>(), *account});
  co_return json_fields("path", path_text(root), "workspace", answer);
}

}  // namespace mv
