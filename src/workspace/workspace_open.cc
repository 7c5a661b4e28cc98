#include "workspace/workspace_open.h"

#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_info.h"
#include "platform/file_lease.h"
#include "workspace/path_rules.h"

namespace mv {
namespace {

constexpr const char* kOutside = "Linked file or path outside the selected workspace";

// A link or ".." met on the way is what the handle test exists to refuse.
bool is_link_refusal(std::error_code code) {
  return code == std::errc::too_many_symbolic_link_levels || code == std::errc::cross_device_link;
}

Result<UniqueFd> file_open_error(std::error_code code) {
  if (is_link_refusal(code)) return error(kOutside);
  return error("Cannot open workspace file: " + std::string(platform::open_error_text(code)));
}

// A link on the way is refused as a file's is; the system's reason is never added.
Result<UniqueFd> folder_open_error(std::error_code code) {
  if (is_link_refusal(code)) return error(kOutside);
  return error("Cannot verify workspace directory");
}

// Another opener is the sharing violation of a Windows open, named so that the user
// knows to close the other program; the rest (no leases here) is no class.
std::string lease_error_text(std::error_code refused) {
  std::string_view reason = "uncategorized error";
  if (refused == std::errc::resource_unavailable_try_again)
    reason = "the file is open in another program";
  else if (refused == std::errc::permission_denied || refused == std::errc::operation_not_permitted)
    reason = "permission denied";
  return "Cannot open workspace file: " + std::string(reason);
}

Status verify_with_info(FileRef fd, const platform::FileInfo& info,
                        const std::filesystem::path& root, SingleLink single_link) {
  Result<std::filesystem::path> final = platform::final_path(fd, kFinalPathBuffer);
  if (!final.ok()) return error("Cannot verify the selected file");
  // The kernel's name of a deleted or unreachable file is no path of it: confirm that
  // the name leads back to this very file.
  Result<platform::FileInfo> named = platform::info_of_path(*final, platform::FollowLink::kNo);
  if (!named.ok() || named->device != info.device || named->inode != info.inode)
    return error("Cannot verify the selected file");
  if (!path_lies_under(*final, root) || info.type == platform::FileType::kSymlink ||
      (single_link == SingleLink::kYes && info.links != 1))
    return error(kOutside);
  return ok_status();
}

enum class Containment {
  kByName,  // confirmed on the opened descriptor, through the name the kernel holds
  kByWalk,  // known from the walk beneath the root that found it
};

// `known`: what the caller read of this very inode just before the open, if anything.
Result<UniqueFd> verify_opened_file(const std::filesystem::path& root, UniqueFd file,
                                    FileAccess access,
                                    std::optional<platform::FileInfo> known = std::nullopt,
                                    Containment containment = Containment::kByName) {
  if (!known) {
    Result<platform::FileInfo> asked = platform::info_of(file);
    if (!asked.ok()) return error("Cannot inspect file");
    known = *asked;
  }
  const platform::FileInfo& info = *known;
  // Links, FIFOs, sockets and devices arrive here as O_PATH descriptors, never opened.
  if (info.type != platform::FileType::kRegular) return error("Not a regular file");
  if (containment == Containment::kByName)
    MV_TRY(verify_with_info(file, info, root, SingleLink::kYes));
  else if (info.links != 1)
    return error(kOutside);
  // A write holds the file alone from before its check to its close, so no other
  // program's change can fall between the reviewed bytes and the new ones. A file
  // that cannot be had alone (open elsewhere, not ours, no leases on this file
  // system) is not written at all.
  if (access != FileAccess::kRead) {
    if (Status leased = platform::take_lease(file, platform::Lease::kExclusive); !leased.ok())
      return error(lease_error_text(leased.code()));
  }
  return file;
}

Result<UniqueFd> open_verified_file(const std::filesystem::path& root, FileRef folder,
                                    std::string_view relative, FileAccess access,
                                    platform::PathWalk walk) {
  platform::OpenMode mode = access == FileAccess::kRead    ? platform::OpenMode::kRead
                            : access == FileAccess::kWrite ? platform::OpenMode::kWriteExisting
                                                           : platform::OpenMode::kCreateNew;
  Result<UniqueFd> file = platform::open_beneath(folder, relative, mode, walk);
  if (!file.ok()) return file_open_error(file.code());
  return verify_opened_file(root, std::move(*file), access);
}

}  // namespace

Status verify_handle_in_workspace(FileRef fd, const std::filesystem::path& root,
                                  SingleLink single_link) {
  Result<platform::FileInfo> info = platform::info_of(fd);
  if (!info.ok()) return error("Cannot verify the selected file");
  return verify_with_info(fd, *info, root, single_link);
}

Result<UniqueFd> open_checked_file(const std::filesystem::path& root, const WorkspaceEntry& entry,
                                   FileAccess access) {
  if (!entry.fd || !entry.info)
    return file_open_error(std::make_error_code(std::errc::no_such_file_or_directory));
  if (entry.info->type == platform::FileType::kDirectory)
    return file_open_error(std::make_error_code(std::errc::is_a_directory));
  // Links, FIFOs, sockets and devices are never opened.
  if (entry.info->type != platform::FileType::kRegular) return error("Not a regular file");
  platform::OpenMode mode =
      access == FileAccess::kRead ? platform::OpenMode::kRead : platform::OpenMode::kWriteExisting;
  Result<UniqueFd> file = platform::reopen_file(entry.fd, mode);
  if (!file.ok()) return file_open_error(file.code());
  // The entry was reached beneath the root's own descriptor with no link on the way,
  // and the reopen reaches the same inode: it lies inside the workspace by how it was
  // found, so reading its name back would only repeat the walk.
  return verify_opened_file(root, std::move(*file), access, entry.info, Containment::kByWalk);
}

Result<UniqueFd> open_workspace_dir(const std::filesystem::path& root,
                                    const std::filesystem::path& path, platform::PathWalk walk) {
  Result<std::string> relative = relative_under(path, root);
  if (!relative.ok()) return error(kOutside);
  Result<UniqueFd> top = platform::open_folder_without_links(root, walk);
  if (!top.ok()) return folder_open_error(top.code());
  Result<UniqueFd> folder =
      platform::open_beneath(*top, *relative, platform::OpenMode::kFolder, walk);
  if (!folder.ok()) return folder_open_error(folder.code());
  MV_TRY(verify_handle_in_workspace(*folder, root, SingleLink::kNo));
  return folder;
}

Result<UniqueFd> open_file_in_workspace(const std::filesystem::path& root,
                                        const std::filesystem::path& path, FileAccess access,
                                        platform::PathWalk walk) {
  Result<std::string> relative = relative_under(path, root);
  if (!relative.ok()) return error(kOutside);
  Result<UniqueFd> top = platform::open_folder_without_links(root, walk);
  if (!top.ok()) return file_open_error(top.code());
  return open_verified_file(root, *top, *relative, access, walk);
}

Result<UniqueFd> open_workspace_dir_beneath(const std::filesystem::path& root, FileRef folder,
                                            std::string_view name) {
  if (name.find('/') != std::string_view::npos) return error(kOutside);
  Result<UniqueFd> opened = platform::open_beneath(folder, name, platform::OpenMode::kFolder);
  if (!opened.ok()) return folder_open_error(opened.code());
  MV_TRY(verify_handle_in_workspace(*opened, root, SingleLink::kNo));
  return opened;
}

Result<UniqueFd> open_file_beneath(const std::filesystem::path& root, FileRef folder,
                                   std::string_view name, FileAccess access) {
  if (name.find('/') != std::string_view::npos) return error(kOutside);
  return open_verified_file(root, folder, name, access, platform::PathWalk::kAuto);
}

}  // namespace mv
