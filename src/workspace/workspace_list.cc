/*
 * Lists one workspace folder as JSON. The optional "path" is resolved inside the workspace, with
 * the root allowed, and the folder is opened by handle. Each entry is kept only if its relative
 * path passes the path rules. The listing stops after kListReads reads or kListEntries kept
 * entries, whichever comes first, and each entry reports its name and whether it is a folder.
 */
#include "workspace/workspace_list.h"

#include <string>

#include "base/utf8.h"
#include "platform/folder_listing.h"
#include "workspace/path_rules.h"
#include "workspace/workspace_open.h"

namespace mv {

Result<Json> workspace_list(const std::filesystem::path& root, const Json& args) {
  // A missing or non-string "path" lists the workspace root.
  std::string path = ".";
  if (args.is_object()) {
    auto it = args.find("path");
    if (it != args.end() && it->is_string()) path = it->get<std::string>();
  }
  MV_ASSIGN_OR_RETURN(std::filesystem::path folder,
                      resolve_workspace_path(root, path, AllowRoot::kYes));
  MV_ASSIGN_OR_RETURN(UniqueFd handle, open_workspace_dir(root, folder));
  auto listing = platform::FolderListing::open(handle);
  if (!listing.ok()) return error("Folder unavailable");

  Json entries = Json::array();
  // At the root, names stay bare instead of gaining a "./" prefix.
  const bool at_root = path.empty() || path == ".";
  // Skipped entries count as reads too, so a folder full of denied names ends the listing early
  // with fewer entries.
  for (int reads = 0; reads < kListReads && entries.size() < kListEntries; ++reads) {
    auto next = listing->next();
    if (!next.ok()) return error("Cannot list folder");
    if (!*next) break;
    // The lossy name is what the rules check and what is returned, while is_folder is asked about
    // the raw entry.
    std::string name = lossy_text(**next);
    const std::string rel = at_root ? name : path + "/" + name;
    // The folder's own path already passed; each entry adds only its name,
    // and the name rules are part of that check.
    if (!entry_passes_path_rules(handle, rel, name)) continue;
    entries.push_back({{"directory", listing->is_folder(**next)}, {"name", name}});
  }
  return Json{{"entries", std::move(entries)}};
}

}  // namespace mv
