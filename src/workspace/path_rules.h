// The rules that turn a workspace-relative path written by the remote agent into
// an absolute path under the workspace root, or refuse it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file_info.h"
#include "platform/unique_fd.h"

namespace mv {

enum class AllowRoot { kNo, kYes };

// Final paths of up to 32,767 bytes are read back, as Windows allows 32,767 UTF-16 units.
inline constexpr std::size_t kFinalPathBuffer = 32768;

// True when the name is refused: device names, control and bidirectional characters,
// denied names, ".env*" and key-file endings, compared after full lower-casing.
// A name that is not valid UTF-8 is refused as well.
bool is_refused_path_component(std::string_view name);

// The folder's absolute path with every link resolved, read back from the opened
// folder; the system's reason when it cannot be opened as a folder or read back.
Result<std::filesystem::path> canonical_folder_path(const std::filesystem::path& folder);

// True when the components of `root` are a leading run of those of `path`, names
// compared exactly.
bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root);

// `path` with the components of `root` removed, names joined by "/"; "Path leaves the
// workspace" when `path` does not lie under `root`.
Result<std::string> relative_under(const std::filesystem::path& path,
                                   const std::filesystem::path& root);

// The absolute path that `relative` names under `root`, or the reason for refusing it.
// With AllowRoot::kYes, "" and "." name the root itself.
Result<std::filesystem::path> resolve_workspace_path(const std::filesystem::path& root,
                                                     std::string_view relative,
                                                     AllowRoot allow_root);

// What the walk of a resolution held at its last name, so that its callers open
// what was checked instead of walking the path again.
struct WorkspaceEntry {
  UniqueFd fd;                             // identity only (O_PATH); invalid when missing
  std::optional<platform::FileInfo> info;  // its type, links and size, when it exists
};
struct ResolvedPath {
  std::filesystem::path path;  // absolute, under the root
  WorkspaceEntry entry;        // the last name (the root itself for "" and ".")
};

// As resolve_workspace_path, handing back the last name as the walk found it.
Result<ResolvedPath> resolve_workspace_entry(const std::filesystem::path& root,
                                             std::string_view relative, AllowRoot allow_root);

// The verdict of resolve_workspace_path (AllowRoot::kNo) on `relative`, whose
// last name is `name`, once the rest has resolved to the folder that `folder`
// holds: only the last name is checked, through the held folder. Refused: the
// resolution's own reason. Passed: the entry found, or one without a descriptor
// when the name is gone meanwhile, as a missing last piece passes.
Result<WorkspaceEntry> check_entry(FileRef folder, std::string_view relative,
                                   std::string_view name);
// Whether check_entry passes the name: a verdict, for callers that only skip what it refuses.
bool entry_passes_path_rules(FileRef folder, std::string_view relative, std::string_view name);

}  // namespace mv
