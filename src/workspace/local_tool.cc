/*
 * Carries out one agent action: it reads the tool name and arguments from the action, makes each
 * tool in kApprovalTools pass the service's "approved": true and then the user's answer to a
 * native prompt, and only then dispatches by exact name. For a command the tree bound is picked
 * before the prompt, so the limit the prompt names is the one the run gets.
 */
#include "workspace/local_tool.h"

#include <algorithm>
#include <string>

#include "workspace/file_review.h"
#include "workspace/native_approval.h"
#include "workspace/workspace_command.h"
#include "workspace/workspace_list.h"
#include "workspace/workspace_search.h"
#include "workspace/workspace_write.h"

namespace mv {

namespace {

// A missing or non-text path is "Missing path"; an absent file becomes "File not found" through
// read_workspace_file.
Result<Json> workspace_read(const std::filesystem::path& root, const Json& args) {
  const std::string* path = json_text_member(args, "path");
  if (!path) return error("Missing path");
  MV_ASSIGN_OR_RETURN(FileReview review, read_workspace_file(root, *path));
  return to_json(review);
}

Result<Json> workspace_search_tool(const std::filesystem::path& root, const Json& args) {
  const std::string* query = json_text_member(args, "query");
  if (!query) return error("Missing search text");
  return search_workspace(root, *query);
}

}  // namespace

Result<Json> run_local_tool(const LocalToolRequest& request, platform::Desktop& desktop) {
  const std::string* tool_text = json_text_member(request.action, "tool");
  if (!tool_text) return error("Missing local tool");
  const std::string& tool = *tool_text;
  const Json* args_member = json_member(request.action, "args");
  // Arguments that are not an object count as missing, one by one.
  const Json args = args_member && args_member->is_object() ? *args_member : Json::object();
  const std::atomic<bool>& stop = *request.stop;

  // How a command would be bounded, known before the user is asked, and kept to.
  platform::TreeBound shown = platform::TreeBound::kAuto;
  // Approval comes before the arguments are checked, so an approved command without an executable
  // is still shown to the user before it fails; names outside the list skip approval entirely.
  if (std::find(std::begin(kApprovalTools), std::end(kApprovalTools), tool) !=
      std::end(kApprovalTools)) {
    const Json* approved = json_member(request.action, "approved");
    if (!approved || *approved != Json(true)) return error("Explicit approval required");
    // Only the command picks a real bound; a write's prompt is given kMemoryOfEach.
    platform::TreeCaps caps = platform::TreeCaps::kMemoryOfEach;
    if (tool == "workspace_command") {
      shown = platform::pick_tree_bound();
      caps = platform::caps_of(shown);
    }
    // The user sees the action as the service sent it, before any check of it.
    MV_ASSIGN_OR_RETURN(const std::string text, approval_text(tool, request.root, args, caps));
    MV_TRY(ask_native_approval(desktop, text, stop));
  }

  if (tool == "workspace_list") return workspace_list(request.root, args);
  if (tool == "workspace_read") return workspace_read(request.root, args);
  if (tool == "workspace_write") return workspace_write(request.root, request.backup_dir, args);
  if (tool == "workspace_search") return workspace_search_tool(request.root, args);
  if (tool == "workspace_command")
    return workspace_command(request.root, args, request.search_path, stop,
                             request.run_groups.get(), shown);
  // Matching is exact, so a name in another letter case ends here.
  return error("Unknown local tool");
}

}  // namespace mv
