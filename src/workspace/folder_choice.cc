#include "workspace/folder_choice.h"

#include "platform/guarded_open.h"
#include "platform/mount_point.h"
#include "workspace/path_rules.h"

namespace mv {

std::string clean_chooser_output(std::string_view out) {
  std::string text = trim_white_space(out);
  std::string_view rest = text;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  return std::string(rest);
}

Result<std::filesystem::path> check_chosen_folder(std::string_view chosen,
                                                  const std::optional<std::string>& home) {
  const std::filesystem::path given{std::string(chosen)};
  if (!given.is_absolute()) return error("Folder unavailable");
  Result<std::filesystem::path> root = canonical_folder_path(given);
  if (!root.ok()) return error("Folder unavailable");

  // "/" and every mount point, bind mounts included, stand for the drive and
  // share roots; a folder the kernel says nothing about is refused as well.
  if (!root->has_relative_path()) return error(kRefusedFolder);
  auto mount_root = platform::is_mount_root(*root);
  if (!mount_root.ok() || *mount_root) return error(kRefusedFolder);

  // The root "/" is no name; every folder name on the way is.
  for (const auto& name : root->relative_path())
    if (is_refused_path_component(name.native())) return error(kRefusedFolder);

  if (home) {
    Result<std::filesystem::path> home_root = canonical_folder_path(*home);
    if (home_root.ok() && *home_root == *root) return error(kRefusedFolder);
  }
  return *root;
}

Result<std::optional<std::filesystem::path>> pick_workspace_folder(
    platform::Desktop& desktop, const std::optional<std::string>& home) {
  auto run = desktop.pick_folder();
  if (!run.ok()) return error(kNoFolderPicker);
  if (run->exit_status != 0) return error("Folder picker failed");
  std::string chosen = clean_chooser_output(run->out);
  if (chosen.empty()) return std::optional<std::filesystem::path>();
  MV_ASSIGN_OR_RETURN(std::filesystem::path root, check_chosen_folder(chosen, home));
  return std::optional<std::filesystem::path>(std::move(root));
}

}  // namespace mv
