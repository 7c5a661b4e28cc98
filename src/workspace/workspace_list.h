// The local tool workspace_list: the entries of one workspace folder that the
// path rules let the agent see.
#pragma once

#include <filesystem>

#include "base/json.h"
#include "base/result.h"

namespace mv {

// At most this many entries are read, and this many kept, per call.
inline constexpr int kListReads = 500;
inline constexpr std::size_t kListEntries = 200;

// {"entries": [{"directory", "name"}, …]} in the system's order, or the error
// text; args' "path" (a text) names the folder, "." by default.
Result<Json> workspace_list(const std::filesystem::path& root, const Json& args);

}  // namespace mv
