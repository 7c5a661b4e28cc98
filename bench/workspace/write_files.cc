// COUNT approved writes of a 64 KiB file in ROOT, each with its safety backup in
// BACKUPS (all but the first of the first run); the contents alternate so every
// write replaces the file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "workspace/file_review.h"
#include "workspace/path_rules.h"
#include "workspace/workspace_write.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROOT BACKUPS COUNT\n", argv[0]);
    return 2;
  }
  auto root = mv::canonical_folder_path(argv[1]);
  if (!root) return 2;
  const std::string contents[2] = {std::string(65536, 'a'), std::string(65536, 'b')};
  // A file left by an earlier run is replaced like any other.
  mv::Result<mv::FileReview> before = mv::inspect_workspace_file(*root, "bench.txt");
  if (!before.ok()) return 1;
  std::string hash = before->hash;
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    const std::string& next = contents[i % 2];
    mv::Json args{{"path", "bench.txt"}, {"content", next}, {"expectedHash", hash}};
    mv::Result<mv::Json> result = mv::workspace_write(*root, argv[2], args);
    if (!result.ok()) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    hash = mv::sha256_hex(next);
  }
  return 0;
}
