/*
 * Runs one desktop-side step of a harness run. It first validates the task id, confirms the
 * session with /api/me, and checks that the run's workspace matches the current folder selection.
 * A run in waiting_local_review gets its file inspected, and the inspection is posted to
 * review-local. Any other run has its action claimed, access rechecked, the local tool run on the
 * blocking pool with a per-workspace backup folder, and the outcome posted to local-result.
 * workspace_step holds the program-wide busy flag in state.local_runs for the whole step, and
 * StepEnd releases it on every exit path.
 */
#include "commands/workspace_step.h"

#include <filesystem>
#include <optional>

#include "app/api_request.h"
#include "app/selected_workspace.h"
#include "base/run_blocking.h"
#include "base/task_json.h"
#include "commands/task_id.h"
#include "platform/program_lookup.h"
#include "workspace/file_review.h"
#include "workspace/local_tool.h"

namespace mv {

namespace {

namespace fs = std::filesystem;

// Returned when, after the claim, the session account, the selected workspace id or the stop flag
// no longer allow the step.
constexpr char kRevoked[] = "Workspace access was revoked; stop this task";
constexpr char kNoBackupStorage[] = "Local backup storage unavailable";
constexpr char kLocalTool[] = "Local tool";

// The id names one folder of its own below workspace-backups, nothing else.
bool usable_as_folder_name(const std::string& id) {
  // The id becomes one path component under workspace-backups, so "", ".", "..", "a/b", "a\\b" and
  // "c:d" are all rejected here.
  return !id.empty() && id != "." && id != ".." && id.find_first_of("\\/:") == std::string::npos &&
         id.find('\0') == std::string::npos;
}

// Builds the body for both report routes, e.g. report("rev", "error", "File exceeds 64 KiB") gives
// {"actionId":"rev","error":"File exceeds 64 KiB"}.
Json report(const std::string& action_id, const char* key, Json value) {
  return Json{{"actionId", action_id}, {key, std::move(value)}};
}

Task<Result<Json>> run_workspace_step(AppState& state, const std::string& id) {
  // First of all, so every step that got past the busy test clears an old stop.
  state.local_runs.clear_stop();
  // Checked before any request, so a malformed id sends nothing to the service.
  MV_CO_ASSIGN_OR_RETURN(const std::string task, check_task_id(json_fields("id", id)));
  MV_CO_TRY(co_await api_request(state, "GET", "/api/me"));

  const std::optional<SelectedWorkspace> selection = state.local_runs.selection();
  if (!selection) co_return error("Choose a Windows workspace folder again");
  // The selection carries the account it was made under; a selection made by another account is
  // refused before the run is fetched.
  if (state.session.current() != selection->account) co_return error(kAccountChanged);

  const std::string route = "/api/harness/runs/" + task;
  MV_CO_ASSIGN_OR_RETURN(const Json run, co_await api_request(state, "GET", route));
  // Yields null unless workspace.id is text, so a missing workspace or a numeric id never matches
  // the selection's string id.
  const std::string* run_workspace = json_text_member(json_member(run, "workspace"), "id");
  if (!run_workspace || *run_workspace != selection->workspace_id)
    co_return error("This task belongs to a different folder selection");
  const Json* action_member = json_member(run, "action");
  // Copied, or null when absent, so lookups on it further down yield nothing instead of following
  // a null member.
  const Json action = action_member ? *action_member : Json(nullptr);
  const std::string* action_id_text = json_text_member(&action, "id");
  if (!action_id_text) co_return error("No local action");
  const std::string action_id = *action_id_text;
  const fs::path root = selection->root;

  const Json* state_member = json_member(run, "state");
  // The review branch claims nothing and ignores the stop flag and the data folder; it only reads
  // one file.
  if (state_member && *state_member == Json("waiting_local_review")) {
    const std::string* path_text = json_text_member(json_member(action, "args"), "path");
    if (!path_text) co_return error(kMissingFilePath);
    const std::string path = *path_text;
    auto inspect = run_blocking("File inspection",
                                [root, path] { return inspect_workspace_file(root, path); });
    MV_CO_ASSIGN_OR_RETURN(auto inspected, co_await inspect);
    // A failed inspection is still a successful step: its error text goes to the service, not back
    // to the caller.
    Json body = inspected.ok() ? report(action_id, "review", to_json(inspected.value()))
                               : report(action_id, "error", inspected.error());
    co_return co_await api_request(state, "POST", route + "/review-local", std::move(body));
  }

  MV_CO_TRY(co_await api_request(state, "POST", route + "/claim-local",
                                 json_fields("actionId", action_id)));
  // Everything below is rechecked after the claim's await, because a cancel, sign-out or new
  // selection can land while it is pending.
  std::shared_ptr<const std::atomic<bool>> stop = state.local_runs.stop_flag();
  if (state.session.current() != selection->account) co_return error(kRevoked);
  const std::optional<SelectedWorkspace> now = state.local_runs.selection();
  const bool same_selection = now.has_value() && now->workspace_id == selection->workspace_id;
  if (!same_selection || stop->load()) co_return error(kRevoked);

  // Checked only after the claim, so a run refused here has already been claimed.
  if (!state.data_folder || state.data_folder->empty() ||
      !usable_as_folder_name(selection->workspace_id))
    co_return error(kNoBackupStorage);
  // For example, data folder D and workspace ws-0001 give D/workspace-backups/ws-0001.
  const fs::path backup_dir = *state.data_folder / "workspace-backups" / selection->workspace_id;

  std::shared_ptr<platform::Desktop> desktop = state.desktop;
  if (!desktop) co_return blocking_job_stopped(kLocalTool);
  // A state built without the program's environment searches no PATH.
  std::string search_path =
      state.environment ? platform::search_path_variable(*state.environment) : std::string();
  LocalToolRequest request{root,   backup_dir, std::move(search_path),
                           action, stop,       state.local_runs.run_groups()};
  auto run_tool =
      run_blocking(kLocalTool, [request, desktop] { return run_local_tool(request, *desktop); });
  MV_CO_ASSIGN_OR_RETURN(auto outcome, co_await run_tool);
  Json body = outcome.ok() ? report(action_id, "result", std::move(outcome.value()))
                           : report(action_id, "error", outcome.error());
  co_return co_await api_request(state, "POST", route + "/local-result", std::move(body));
}

// Ends the step, however it ends.
struct StepEnd {
  LocalRuns& runs;
  ~StepEnd() { runs.end_step(); }
};

}  // namespace

// Only one step may run at a time; a second caller is refused while the first holds the flag.
Task<Result<Json>> workspace_step(AppState& state, std::string id) {
  // A refused step neither clears the stop flag nor creates StepEnd, so it cannot release the flag
  // held by the step in progress.
  if (!state.local_runs.begin_step()) co_return error("A local tool is already running");
  StepEnd end{state.local_runs};
  co_return co_await run_workspace_step(state, id);
}

}  // namespace mv
