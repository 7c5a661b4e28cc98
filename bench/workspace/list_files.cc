// Lists the workspace root ROOT TIMES times, printing the entries of the last
// listing so the work cannot be skipped; two folders of N and 2N entries show the
// listing's growth per doubling.
#include <cstdio>
#include <cstdlib>

#include "workspace/path_rules.h"
#include "workspace/workspace_list.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT TIMES\n", argv[0]);
    return 2;
  }
  auto root = mv::canonical_folder_path(argv[1]);
  if (!root) return 2;
  const long times = std::strtol(argv[2], nullptr, 10);
  std::size_t entries = 0;
  for (long i = 0; i < times; ++i) {
    mv::Result<mv::Json> listed = mv::workspace_list(*root, mv::Json::object());
    if (!listed.ok()) {
      std::fprintf(stderr, "%s\n", listed.error().c_str());
      return 1;
    }
    entries = (*listed)["entries"].size();
  }
  std::printf("%zu entries\n", entries);
  return 0;
}
