// One workspace search over ROOT for QUERY, printing the number of matches.
#include <cstdio>

#include "workspace/path_rules.h"
#include "workspace/workspace_search.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT QUERY\n", argv[0]);
    return 2;
  }
  auto root = mv::canonical_folder_path(argv[1]);
  if (!root) return 2;
  mv::Result<mv::Json> result = mv::search_workspace(*root, argv[2]);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%zu matches\n", (*result)["matches"].size());
  return 0;
}
