#include "workspace/workspace_write.h"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/path_split.h"
#include "platform/clock.h"
#include "platform/durable_file.h"
#include "platform/file_info.h"
#include "platform/file_lease.h"
#include "platform/guarded_open.h"
#include "workspace/backup_name.h"
#include "workspace/file_review.h"
#include "workspace/path_rules.h"
#include "workspace/workspace_open.h"

namespace mv {
namespace {

constexpr const char* kChanged = "File changed since review. Request a fresh approval.";
constexpr const char* kWriteFailed = "Write failed; restore the safety backup";

// The reviewed bytes, durable in the backup folder before the file may be touched.
Status save_backup(const std::filesystem::path& backup_dir, const std::string& path,
                   const std::string& bytes) {
  Result<UniqueFd> folder = platform::open_or_make_folders(backup_dir);
  if (!folder.ok()) return error("Cannot create safety backup");
  // An unreadable clock still names the backup, as time 0: the write goes on safely.
  std::string name = backup_name(path, platform::precise_unix_time_ns().value_or(0));
  if (!platform::write_file_durably(*folder, name, bytes).ok())
    return error("Cannot save safety backup");
  return ok_status();
}

// Whether `name` in the held folder still leads to the very file held open. A save by
// renaming a new file over the name (an editor, git checkout) breaks no lease, and a
// write after it would go into the replaced file only.
bool still_at_its_name(FileRef folder, std::string_view name, const platform::FileInfo& held) {
  Result<platform::FileInfo> named = platform::info_of_entry(folder, name);
  return named.ok() && held.device == named->device && held.inode == named->inode;
}

}  // namespace

Result<Json> workspace_write(const std::filesystem::path& root,
                             const std::filesystem::path& backup_dir, const Json& args) {
  const std::string* path = json_text_member(args, "path");
  if (!path) return error(kMissingFilePath);
  MV_ASSIGN_OR_RETURN(ResolvedPath resolved, resolve_workspace_entry(root, *path, AllowRoot::kNo));
  const std::filesystem::path& target = resolved.path;
  const std::string* content = json_text_member(args, "content");
  if (!content) return error("Missing file contents");
  if (content->size() > kMaxFileBytes) return error(kFileTooLarge);
  const std::string* expected = json_text_member(args, "expectedHash");
  if (!expected) return error("A reviewed file hash is required");

  const bool present = resolved.entry.info.has_value();
  if (!present && *expected != "absent") return error(kChanged);
  std::filesystem::path parent = target.parent_path();
  if (parent.empty() || target.filename().empty()) return error("Missing parent folder");
  Result<std::string> relative_parent = relative_under(parent, root);
  if (!relative_parent.ok()) return error("Folder leaves the workspace");

  // Each level is created and opened beneath the one held before it, so no rename or
  // link swapped in anywhere on the way can redirect the folder or the file.
  MV_ASSIGN_OR_RETURN(UniqueFd folder, open_workspace_dir(root, root));
  std::vector<std::string_view> names;
  if (!relative_parent->empty()) names = split_at_slashes(*relative_parent);
  for (std::string_view name : names) {
    Status made = platform::make_folder_beneath(folder, name);
    if (!made.ok() && made.code() != std::errc::file_exists)
      return error("Cannot create workspace folder");
    // The new folder's entry must be durable before a file in it is.
    if (made.ok() && !platform::sync_folder(folder).ok())
      return error("Cannot create workspace folder");
    MV_ASSIGN_OR_RETURN(UniqueFd next, open_workspace_dir_beneath(root, folder, name));
    folder = std::move(next);
  }

  MV_ASSIGN_OR_RETURN(UniqueFd file,
                      open_file_beneath(root, folder, target.filename().native(),
                                        present ? FileAccess::kWrite : FileAccess::kWriteNew));
  MV_ASSIGN_OR_RETURN(std::string reviewed, read_limited_file(file));
  std::string current = present ? sha256_hex(reviewed) : std::string("absent");
  if (current != *expected) return error(kChanged);

  if (present) MV_TRY(save_backup(backup_dir, *path, reviewed));
  if (!platform::seek_to_start(file).ok()) return error("Cannot update file");
  // The last looks before the change, so only the truncation and the write stay
  // exposed. A lease being broken (an opener waits, or waited out the break time
  // while this write stood still) no longer proves the file is as it was read. A
  // refusal here leaves the file as it was, and the backup saved.
  const std::string name = target.filename().native();  // a copy: filename() is a temporary
  // The open file's identity, which no rename changes.
  Result<platform::FileInfo> held = platform::info_of(file);
  if (!held.ok() || !still_at_its_name(folder, name, *held)) return error(kChanged);
  Result<bool> alone = platform::lease_held(file, platform::Lease::kExclusive);
  if (!alone.ok()) return error("Cannot update file");
  if (!*alone) return error(kChanged);
  if (!platform::truncate_to_empty(file).ok()) return error("Cannot update file");
  if (!platform::write_all(file, *content).ok()) return error(kWriteFailed);
  if (!platform::sync_file(file).ok()) return error(kWriteFailed);
  // A new file's name lives in the folder: without this a crash could lose it.
  if (!platform::sync_folder(folder).ok()) return error(kWriteFailed);
  // Replaced by rename during the write: nothing is undone. The name keeps the other
  // program's file untouched, the new contents live only in the file it replaced
  // (unlinked, or under the name it was moved to), and the backup keeps the reviewed
  // bytes.
  if (!still_at_its_name(folder, name, *held)) return error(kChanged);

  return Json{{"backedUp", present}, {"hash", sha256_hex(*content)}, {"path", *path}};
}

}  // namespace mv
