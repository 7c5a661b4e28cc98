// Bodies of the local tools that this build does not have yet.
#include "workspace/workspace_search.h"

namespace mv {

namespace {
Error not_yet() { return error("This tool is not available in this build yet"); }
}  // namespace

Result<Json> search_workspace(const std::filesystem::path&, std::string_view) {
  return not_yet();
}

}  // namespace mv
