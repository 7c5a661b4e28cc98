#include "workspace/path_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/path_split.h"
#include "base/utf8.h"
#include "platform/file_info.h"
#include "platform/guarded_open.h"
#include "workspace/text_case.h"

namespace mv {
namespace {

// Windows opens these as devices whatever the extension; the folder may be shared with
// Windows machines, so they are refused here too.
constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

constexpr std::array<std::string_view, 17> kDeniedNames = {
    ".git",    ".ssh",         ".aws",           ".azure",      ".secrets",        ".codex",
    ".agents", "node_modules", ".quorl-backups", "appdata",     ".npmrc",          ".pypirc",
    ".netrc",  "id_rsa",       "id_ed25519",     "credentials", "credentials.json"};

constexpr std::array<std::string_view, 4> kDeniedSuffixes = {".pem", ".key", ".p12", ".pfx"};

// C0, DEL and C1 controls, and the bidirectional embedding, override and isolate
// controls that can make a name display as another.
bool is_refused_character(UChar32 c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool has_refused_character(std::string_view text) {
  return !each_code_point(text, [](UChar32 c) { return !is_refused_character(c); });
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

constexpr std::size_t kMaxRelativeBytes = 1000;
constexpr char kLeavesWorkspace[] = "Path leaves the workspace";
constexpr char kNotRelative[] = "Use a relative workspace path with / separators";
constexpr char kNotPermitted[] = "Path is outside permitted workspace files";
constexpr char kLinked[] = "Linked files and junctions are not permitted";

}  // namespace

bool is_refused_path_component(std::string_view name) {
  // An invalid byte sequence has no name the service could send back, and any lossy
  // conversion of it could alias another name: refuse it.
  Result<std::string> lowered = lower_case_full(name);
  if (!lowered.ok()) return true;
  std::string_view lower = *lowered;
  std::string_view stem = lower.substr(0, lower.find('.'));
  if (contains(kReservedDeviceNames, stem)) return true;
  if (has_refused_character(lower)) return true;
  if (contains(kDeniedNames, lower)) return true;
  if (lower.starts_with(".env")) return true;
  for (std::string_view suffix : kDeniedSuffixes)
    if (lower.ends_with(suffix)) return true;
  return false;
}

Result<std::filesystem::path> canonical_folder_path(const std::filesystem::path& folder) {
  MV_ASSIGN_OR_RETURN(UniqueFd opened, platform::open_folder_following_links(folder));
  return platform::final_path(opened, kFinalPathBuffer);
}

bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  return relative_under(path, root).ok();
}

Result<std::string> relative_under(const std::filesystem::path& path,
                                   const std::filesystem::path& root) {
  // The common case, a root without a trailing "/" and a path that goes on from it at
  // a "/", by text; the name-by-name walk below for every other form.
  const std::string& text = path.native();
  const std::string& top = root.native();
  if (!top.empty() && top.back() != '/' && text.starts_with(top)) {
    if (text.size() == top.size()) return std::string();
    if (text[top.size()] == '/' && text.find("//", top.size()) == std::string::npos &&
        text.back() != '/')
      return text.substr(top.size() + 1);
  }
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || p->native() != r->native()) return error(kLeavesWorkspace);
  std::string relative;
  for (; p != path.end(); ++p) {
    if (!relative.empty()) relative += '/';
    relative += p->native();
  }
  return relative;
}

namespace {

// What the system tells of the entry, when it tells anything.
std::optional<platform::FileInfo> info_if_known(FileRef entry) {
  Result<platform::FileInfo> info = platform::info_of(entry);
  if (!info.ok()) return std::nullopt;
  return *info;
}

bool relative_form_refused(std::string_view relative) {
  return relative.size() > kMaxRelativeBytes ||
         relative.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos;
}

bool piece_refused(std::string_view piece) {
  return piece.empty() || piece == "." || piece == ".." || is_refused_path_component(piece) ||
         piece.back() == '.' || piece.back() == ' ';
}

// When the text alone passes every rule, one walk of the whole path from "/" that
// meets no link, and the name the kernel then holds for what it found, decide what
// the walk by names would; none when anything is in doubt, for that walk to decide.
std::optional<ResolvedPath> resolve_in_one_walk(const std::filesystem::path& root,
                                                std::string_view relative) {
  // Without openat2 the walk from "/" opens every folder above the root too.
  if (!platform::kernel_has_openat2() || relative_form_refused(relative)) return std::nullopt;
  for (std::string_view piece : split_at_slashes(relative))
    if (piece_refused(piece)) return std::nullopt;
  std::string whole = root.native() + '/';
  const std::size_t prefix = whole.size();
  whole += relative;
  Result<UniqueFd> entry = platform::open_path_without_links(whole);
  if (!entry.ok()) return std::nullopt;
  // The folder that the root's text led to, named as the kernel names it, is the
  // root unchanged, letter case included.
  Result<std::filesystem::path> final = platform::final_path(*entry, kFinalPathBuffer);
  if (!final.ok() || final->native().compare(0, prefix, whole, 0, prefix) != 0) return std::nullopt;
  Result<platform::FileInfo> info = platform::info_of(*entry);
  if (!info.ok() || info->type == platform::FileType::kSymlink) return std::nullopt;
  return ResolvedPath{std::move(whole), WorkspaceEntry{std::move(*entry), *info}};
}

}  // namespace

Result<ResolvedPath> resolve_workspace_entry(const std::filesystem::path& root,
                                             std::string_view relative, AllowRoot allow_root) {
  if (std::optional<ResolvedPath> quick = resolve_in_one_walk(root, relative))
    return std::move(*quick);
  // The walk below goes through this descriptor, so it examines the very folder
  // whose canonical path was just confirmed, even if the root is swapped meanwhile.
  Result<UniqueFd> root_fd = platform::open_folder_following_links(root);
  if (!root_fd.ok()) return error("Workspace unavailable");
  Result<std::filesystem::path> fresh = platform::final_path(*root_fd, kFinalPathBuffer);
  if (!fresh.ok()) return error("Workspace unavailable");
  if (fresh->native() != root.native() &&
      !std::equal(fresh->begin(), fresh->end(), root.begin(), root.end(),
                  [](const auto& a, const auto& b) { return a.native() == b.native(); }))
    return error("Workspace moved or became a linked folder; select it again");

  if (allow_root == AllowRoot::kYes && (relative.empty() || relative == ".")) {
    std::optional<platform::FileInfo> info = info_if_known(*root_fd);
    return ResolvedPath{root, WorkspaceEntry{std::move(*root_fd), info}};
  }

  if (relative_form_refused(relative)) return error(kNotRelative);

  std::filesystem::path built = root;
  WorkspaceEntry current{std::move(*root_fd), std::nullopt};  // invalid once a piece is missing
  for (std::string_view piece : split_at_slashes(relative)) {
    if (piece_refused(piece)) return error(kNotPermitted);
    built /= std::string(piece);
    if (!current.fd) continue;
    if (current.info && current.info->type != platform::FileType::kDirectory) {
      current = WorkspaceEntry{};  // a name below a file names nothing
      continue;
    }
    Result<UniqueFd> entry = platform::open_beneath(current.fd, piece, platform::OpenMode::kPath);
    std::optional<platform::FileInfo> info;
    if (entry.ok()) info = info_if_known(*entry);
    if (info && info->type == platform::FileType::kSymlink) return error(kLinked);
    // Missing pieces are allowed at any depth: a new file may name new folders.
    if (info)
      current = WorkspaceEntry{std::move(*entry), info};
    else
      current = WorkspaceEntry{};
  }
  if (!path_lies_under(built, root)) return error(kLeavesWorkspace);
  return ResolvedPath{std::move(built), std::move(current)};
}

Result<std::filesystem::path> resolve_workspace_path(const std::filesystem::path& root,
                                                     std::string_view relative,
                                                     AllowRoot allow_root) {
  MV_ASSIGN_OR_RETURN(ResolvedPath resolved, resolve_workspace_entry(root, relative, allow_root));
  return std::move(resolved.path);
}

Result<WorkspaceEntry> check_entry(FileRef folder, std::string_view relative,
                                   std::string_view name) {
  // In the order the resolution checks them, so that a refusal reads as its would.
  if (relative_form_refused(relative)) return error(kNotRelative);
  if (piece_refused(name)) return error(kNotPermitted);
  Result<UniqueFd> entry = platform::open_beneath(folder, name, platform::OpenMode::kPath);
  if (!entry.ok()) return WorkspaceEntry{};
  std::optional<platform::FileInfo> info = info_if_known(*entry);
  if (info && info->type == platform::FileType::kSymlink) return error(kLinked);
  return WorkspaceEntry{std::move(*entry), info};
}

bool entry_passes_path_rules(FileRef folder, std::string_view relative, std::string_view name) {
  return check_entry(folder, relative, name).ok();
}

}  // namespace mv
