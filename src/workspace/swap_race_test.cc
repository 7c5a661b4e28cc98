// While one thread swaps a folder (or a file) of the workspace with a link to a
// folder (or file) outside it, nothing outside may ever be read through the guards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/guarded_open.h"
#include "support/exchange_entries.h"
#include "support/temp_workspace.h"
#include "workspace/file_review.h"
#include "workspace/path_rules.h"
#include "workspace/workspace_open.h"

namespace mv {
namespace {

using platform::PathWalk;

constexpr int kRounds = 20000;
constexpr char kSecret[] = "SECRET";

class SwapRaceTest : public ::testing::TestWithParam<PathWalk> {};

std::string read_all(FileRef fd) {
  Result<std::string> bytes = read_limited_file(fd);
  return bytes.ok() ? *bytes : std::string();
}

TEST_P(SwapRaceTest, NoEscapeThroughAFlippingPath) {
  if (GetParam() == PathWalk::kOpenat2 && !platform::kernel_has_openat2())
    GTEST_SKIP() << "kernel without openat2";
  TempWorkspace ws;
  ws.write("sw/f", "inside");
  ws.write("g", "inside");
  std::ofstream(ws.outside() / "f") << kSecret;
  ws.link("alt", ws.outside());
  ws.link("g_alt", ws.outside() / "f");

  // RENAME_EXCHANGE swaps the two names in one step: no moment without either.
  std::error_code refused;
  auto flip = [&] {
    refused = testing::exchange_entries(ws.at("sw"), ws.at("alt"));
    if (!refused) refused = testing::exchange_entries(ws.at("g"), ws.at("g_alt"));
    return !refused;
  };
  // The first swap here, so that nothing waits on a file system that refuses it.
  if (!flip()) GTEST_SKIP() << "no RENAME_EXCHANGE here: " << refused.message();
  std::atomic<bool> stop{false};
  std::atomic<long> flips{1};
  std::thread flipper([&] {
    while (!stop.load(std::memory_order_relaxed))
      if (flip()) flips.fetch_add(1, std::memory_order_relaxed);
  });

  int escapes = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const char* relative : {"sw/f", "g"}) {
      Result<std::filesystem::path> resolved =
          resolve_workspace_path(ws.root(), relative, AllowRoot::kNo);
      if (resolved.ok()) {
        Result<UniqueFd> file =
            open_file_in_workspace(ws.root(), *resolved, FileAccess::kRead, GetParam());
        if (file.ok() && read_all(*file) == kSecret) ++escapes;
      }
      // The opening guard alone, as if the name check had run just before a swap.
      Result<UniqueFd> direct =
          open_file_in_workspace(ws.root(), ws.at(relative), FileAccess::kRead, GetParam());
      if (direct.ok() && read_all(*direct) == kSecret) ++escapes;
    }
    Result<UniqueFd> folder = open_workspace_dir(ws.root(), ws.at("sw"), GetParam());
    if (folder.ok()) {
      UniqueFd f(openat(folder->get(), "f", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (f && read_all(f) == kSecret) ++escapes;
    }
    if (round % 8 == 0) {
      Result<FileReview> review = inspect_workspace_file(ws.root(), "sw/f");
      if (review.ok() && review->content == kSecret) ++escapes;
    }
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(escapes, 0);
  EXPECT_GT(flips.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Walks, SwapRaceTest,
                         ::testing::Values(PathWalk::kOpenat2, PathWalk::kComponents),
                         [](const auto& p) {
                           return p.param == PathWalk::kOpenat2 ? "Openat2" : "Components";
                         });

}  // namespace
}  // namespace mv
