/*
 * Runs one local step of a harness task for the selected folder. workspace_step lets only one step
 * run at a time, through local_busy. run_workspace_step checks the task id and the session, and
 * that the run belongs to the selected workspace. A run in waiting_local_review gets its file
 * inspected and the review posted. Any other run is claimed, checked again, handed to the local
 * tool with a backup folder for its workspace, and its outcome posted. Inspection and tool
 * failures go to the service as an error report; they are not returned.
 */
#include "lib/workspace_step.h"

#include <filesystem>
#include <optional>

#include "base/run_blocking.h"
#include "lib/api_request.h"
#include "lib/harness.h"
#include "workspace/file_review.h"
#include "workspace/local_tool.h"

namespace mv {

namespace {

namespace fs = std::filesystem;

constexpr char kRevoked[] = "Workspace access was revoked; stop this task";
constexpr char kNoBackupStorage[] = "Local backup storage unavailable";

// The id names one folder of its own below workspace-backups, nothing else.
bool usable_as_folder_name(const std::string& id) {
  // Refuses an empty id, "." and "..", and any id with '/', '\', ':' or NUL, so backup_dir stays
  // one folder below workspace-backups.
  return !id.empty() && id != "." && id != ".." && id.find_first_of("\\/:") == std::string::npos &&
         id.find('\0') == std::string::npos;
}

// For example, report("a1", "error", msg) gives {"actionId": "a1", "error": msg}.
Json report(const std::string& action_id, const char* key, Json value) {
  return Json{{"actionId", action_id}, {key, std::move(value)}};
}

Result<Json> run_workspace_step(AppState& state, TaskRuntime& runtime, const std::string& id) {
  // First of all, so every step that got past the busy test clears an old stop.
  state.local_stop->store(false);
  MV_ASSIGN_OR_RETURN(const std::string task, check_task_id(Json{{"id", id}}));
  MV_TRY(api_request(state, "GET", "/api/me"));

  const std::optional<SelectedWorkspace> selection = state.workspace.get();
  if (!selection) return error("Choose a Windows workspace folder again");
  if (state.current_session.get() != selection->account)
    return error("Account changed; choose the folder again");

  const std::string route = "/api/harness/runs/" + task;
  MV_ASSIGN_OR_RETURN(const Json run, api_request(state, "GET", route));
  const std::string* run_workspace = json_text_member(json_member(run, "workspace"), "id");
  if (!run_workspace || *run_workspace != selection->workspace_id)
    return error("This task belongs to a different folder selection");
  const Json* action_member = json_member(run, "action");
  // A missing action is held as a JSON null, so later lookups always get a valid pointer.
  const Json action = action_member ? *action_member : Json(nullptr);
  const std::string* action_id_text = json_text_member(&action, "id");
  if (!action_id_text) return error("No local action");
  const std::string action_id = *action_id_text;
  const fs::path root = selection->root;

  const Json* state_member = json_member(run, "state");
  if (state_member && *state_member == Json("waiting_local_review")) {
    const std::string* path_text = json_text_member(json_member(action, "args"), "path");
    if (!path_text) return error("Missing file path");
    const std::string path = *path_text;
    auto inspected = run_blocking<Result<FileReview>>(
        runtime, [root, path] { return inspect_workspace_file(root, path); });
    if (!inspected) return error("File inspection stopped");
    Json body = inspected->ok() ? report(action_id, "review", to_json(inspected->value()))
                                : report(action_id, "error", inspected->error());
    return api_request(state, "POST", route + "/review-local", std::move(body));
  }

  // After the claim, the account, the selection and the stop flag are checked again, because a
  // sign-out or a new folder choice may have come during the requests.
  MV_TRY(api_request(state, "POST", route + "/claim-local", Json{{"actionId", action_id}}));
  std::shared_ptr<const std::atomic<bool>> stop = state.local_stop;
  if (state.current_session.get() != selection->account) return error(kRevoked);
  const bool same_selection = state.workspace.with([&](const auto& now) {
    return now.has_value() && now->workspace_id == selection->workspace_id;
  });
  if (!same_selection || stop->load()) return error(kRevoked);

  // Backups live beside the session file, as in <session dir>/workspace-backups/<workspace id>.
  if (!state.session_file || !state.session_file->has_parent_path() ||
      !usable_as_folder_name(selection->workspace_id))
    return error(kNoBackupStorage);
  const fs::path backup_dir =
      state.session_file->parent_path() / "workspace-backups" / selection->workspace_id;

  std::shared_ptr<platform::Desktop> desktop = state.desktop;
  if (!desktop) return error("Local tool stopped");
  LocalToolRequest request{root, backup_dir, action, stop};
  auto outcome = run_blocking<Result<Json>>(
      runtime, [request, desktop] { return run_local_tool(request, *desktop); });
  if (!outcome) return error("Local tool stopped");
  Json body = outcome->ok() ? report(action_id, "result", std::move(outcome->value()))
                            : report(action_id, "error", outcome->error());
  return api_request(state, "POST", route + "/local-result", std::move(body));
}

// Lowers the flag when the step ends, however it ends.
struct BusyRelease {
  std::atomic<bool>& busy;
  ~BusyRelease() { busy.exchange(false); }
};

}  // namespace

Result<Json> workspace_step(AppState& state, TaskRuntime& runtime, const std::string& id) {
  // exchange returns the old value. If it was already true, another step owns the flag; returning
  // before release exists leaves the flag raised for that step.
  if (state.local_busy.exchange(true)) return error("A local tool is already running");
  BusyRelease release{state.local_busy};
  return run_workspace_step(state, runtime, id);
}

}  // namespace mv
