// Resolve and open one file 20 folders deep, as every local tool step does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/guarded_open.h"
#include "workspace/file_review.h"
#include "workspace/path_rules.h"
#include "workspace/workspace_open.h"

namespace {

// Builds base/level0/…/level19/file.txt holding 4096 'x' bytes under a fresh mkdtemp folder, and
// keeps the canonical root plus the relative path the benchmarks resolve against it.
struct DeepTree {
  std::filesystem::path base, root;
  std::string relative;
  DeepTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-bench-XXXXXX").string();
    // mkdtemp replaces XXXXXX inside pattern's buffer, so pattern then names the folder it made.
    if (!mkdtemp(pattern.data())) abort();
    base = pattern;
    for (int i = 0; i < 20; ++i) relative += "level" + std::to_string(i) + "/";
    relative += "file.txt";
    std::filesystem::create_directories((base / relative).parent_path());
    std::ofstream(base / relative) << std::string(4096, 'x');
    root = *mv::canonical_folder_path(base);
  }
  // Removes the whole tree; for the static instances below this runs at program exit.
  ~DeepTree() { std::filesystem::remove_all(base); }
};

void BM_ResolveAndOpen(benchmark::State& state) {
  // Static, so the tree is built on the first call before the timed loop and shared by both Arg
  // runs; the other benchmark builds its own.
  static const DeepTree tree;
  // The two Arg values below run this same loop once with PathWalk::kOpenat2 and once with
  // PathWalk::kComponents.
  auto walk = static_cast<mv::platform::PathWalk>(state.range(0));
  for (auto _ : state) {
    auto resolved = mv::resolve_workspace_path(tree.root, tree.relative, mv::AllowRoot::kNo);
    auto fd = mv::open_file_in_workspace(tree.root, *resolved, mv::FileAccess::kRead, walk);
    // A failed open marks the run as errored instead of reporting a time.
    if (!fd.ok()) state.SkipWithError(fd.error().c_str());
    // Keeps the compiler from discarding the result and with it the work.
    benchmark::DoNotOptimize(fd);
  }
  // Makes the report show resolve-and-open pairs per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveAndOpen)
    ->Arg(static_cast<int>(mv::platform::PathWalk::kOpenat2))
    ->Arg(static_cast<int>(mv::platform::PathWalk::kComponents));

void BM_InspectDeepFile(benchmark::State& state) {
  static const DeepTree tree;
  for (auto _ : state) {
    auto review = mv::inspect_workspace_file(tree.root, tree.relative);
    if (!review.ok()) state.SkipWithError(review.error().c_str());
    benchmark::DoNotOptimize(review);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InspectDeepFile);

}  // namespace

BENCHMARK_MAIN();
