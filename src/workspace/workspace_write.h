// The local tool workspace_write: an approved change of one file, checked
// against the reviewed hash and preceded by a durable safety backup.
#pragma once

#include <filesystem>

#include "base/json.h"
#include "base/result.h"

namespace mv {

// A WriteResult or the error text; args carries "path", "content", "expectedHash".
Result<Json> workspace_write(const std::filesystem::path& root,
                             const std::filesystem::path& backup_dir, const Json& args);

}  // namespace mv
