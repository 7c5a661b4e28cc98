// Build step: embeds every file of the page folder as the program's asset table.
//   build_asset_table <page folder> <output .cc> [function name]
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "config/asset_table_builder.h"

namespace {

// Rewrites the output only when it changed, so an unchanged page relinks nothing.
bool write_if_changed(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == text) return true;
    }
  }
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <page folder> <output.cc> [function name]\n", argv[0]);
    return 2;
  }
  if (sodium_init() < 0) {
    std::fprintf(stderr, "build_asset_table: libsodium failed to initialise\n");
    return 1;
  }
  auto table = mv::build_asset_table(argv[1]);
  if (!table.ok()) {
    std::fprintf(stderr, "build_asset_table: %s\n", table.error().c_str());
    return 1;
  }
  std::string source =
      mv::emit_asset_table_source(*table, argc == 4 ? argv[3] : "embedded_asset_table");
  if (!write_if_changed(argv[2], source)) {
    std::fprintf(stderr, "build_asset_table: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
