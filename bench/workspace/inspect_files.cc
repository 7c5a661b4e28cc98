// Inspects every workspace-relative path listed (one per line) in a file, printing
// a digest of all hashes so the work cannot be skipped.
#include <cstdio>
#include <fstream>
#include <string>

#include "workspace/file_review.h"
#include "workspace/path_rules.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT LIST\n", argv[0]);
    return 2;
  }
  auto root = mv::canonical_folder_path(argv[1]);
  if (!root) return 2;
  std::ifstream list(argv[2]);
  std::string relative, all;
  long failures = 0;
  while (std::getline(list, relative)) {
    auto review = mv::inspect_workspace_file(*root, relative);
    if (!review.ok()) {
      ++failures;
      continue;
    }
    all += review->hash;
  }
  std::printf("%s %ld\n", mv::sha256_hex(all).c_str(), failures);
  return failures ? 1 : 0;
}
