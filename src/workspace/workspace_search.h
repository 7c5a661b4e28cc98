// The local tool workspace_search: case-insensitive line search over the
// workspace's text files, bounded in entries, depth, matches and sizes.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace mv {

// A SearchResult {"matches", "truncated"?} or the error text.
Result<Json> search_workspace(const std::filesystem::path& root, std::string_view query);

}  // namespace mv
