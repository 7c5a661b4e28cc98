#include "workspace/folder_choice.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "platform/file_info.h"
#include "platform/guarded_open.h"
#include "workspace/path_rules.h"

namespace mv {

namespace {

std::vector<UChar32> decode_lossy(std::string_view text) {
  std::vector<UChar32> out;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

std::string encode(const std::vector<UChar32>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, cps[i]);  // every value is a scalar value, at most 4 bytes
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  std::vector<UChar32> cps = decode_lossy(path.native());
  return encode(cps, 0, cps.size());
}

std::string first_scalars(std::string_view text, std::size_t n) {
  std::vector<UChar32> cps = decode_lossy(text);
  return encode(cps, 0, std::min(n, cps.size()));
}

std::string clean_chooser_output(std::string_view out) {
  std::vector<UChar32> cps = decode_lossy(out);
  std::size_t from = 0, to = cps.size();
  while (from < to && u_isUWhiteSpace(cps[from])) ++from;
  while (to > from && u_isUWhiteSpace(cps[to - 1])) --to;
  while (from < to && cps[from] == 0xFEFF) ++from;
  return encode(cps, from, to);
}

Result<std::filesystem::path> check_chosen_folder(std::string_view chosen,
                                                  const std::optional<std::string>& home) {
  const std::filesystem::path given{std::string(chosen)};
  if (!given.is_absolute()) return error("Folder unavailable");
  std::optional<std::filesystem::path> root = canonical_folder_path(given);
  if (!root) return error("Folder unavailable");

  // "/" and every mount point stand for the drive and share roots.
  if (!root->has_relative_path()) return error(kRefusedFolder);
  auto self = platform::info_of_path(*root, true);
  auto parent = platform::info_of_path(root->parent_path(), true);
  if (!self || !parent || self->device != parent->device) return error(kRefusedFolder);

  // The root "/" is no name; every folder name on the way is.
  for (const auto& name : root->relative_path())
    if (check_path_component(name.native())) return error(kRefusedFolder);

  if (home) {
    std::optional<std::filesystem::path> home_root = canonical_folder_path(*home);
    if (home_root && *home_root == *root) return error(kRefusedFolder);
  }
  return *root;
}

Result<std::optional<std::filesystem::path>> pick_workspace_folder(
    platform::Desktop& desktop, const std::optional<std::string>& home) {
  auto run = desktop.pick_folder();
  if (!run.ok()) return error("Cannot open folder picker");
  if (run->exit_status != 0) return error("Folder picker failed");
  std::string chosen = clean_chooser_output(run->out);
  if (chosen.empty()) return std::optional<std::filesystem::path>();
  MV_ASSIGN_OR_RETURN(std::filesystem::path root, check_chosen_folder(chosen, home));
  return std::optional<std::filesystem::path>(std::move(root));
}

}  // namespace mv
