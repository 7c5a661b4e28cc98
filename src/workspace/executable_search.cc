#include "workspace/executable_search.h"

#include <string>

#include "platform/program_lookup.h"
#include "workspace/path_rules.h"

namespace mv {

bool keep_executable_candidate(const std::filesystem::path& candidate,
                               const std::filesystem::path& root) {
  if (!platform::is_runnable_file(candidate)) return false;
  Result<std::filesystem::path> canonical = platform::canonical_path(candidate);
  return canonical && !path_lies_under(*canonical, root);
}

std::optional<std::filesystem::path> find_executable(const std::filesystem::path& root,
                                                     std::string_view executable,
                                                     std::string_view search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t colon = search_path.find(':', start);
    if (colon == std::string_view::npos) colon = search_path.size();
    std::string_view folder = search_path.substr(start, colon - start);
    start = colon + 1;
    // Empty and relative entries name the current folder, which is no fixed place.
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate(folder);
    if (candidate.back() != '/') candidate += '/';
    // Linux programs carry no ".exe" ending: the name is looked for as it is.
    candidate += executable;
    if (keep_executable_candidate(candidate, root)) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

}  // namespace mv
