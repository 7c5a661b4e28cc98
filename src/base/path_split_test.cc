/*
 * Checks split_at_slashes against a table of paths and the names each must give.
 */
#include "base/path_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv {
namespace {

TEST(PathSplit, KeepsEveryNameEvenEmptyOnes) {
  using Names = std::vector<std::string_view>;
  // Leading, trailing and doubled slashes each give an empty name, and "." and ".." come back as
  // ordinary names.
  const std::pair<std::string, Names> cases[] = {
      {"a", {"a"}},
      {"a/b/c.txt", {"a", "b", "c.txt"}},
      {"", {""}},
      {"a//b", {"a", "", "b"}},
      {"a/", {"a", ""}},
      {"/a", {"", "a"}},
      {"./..", {".", ".."}},
  };
  for (const auto& [path, names] : cases) EXPECT_EQ(split_at_slashes(path), names) << path;
}

}  // namespace
}  // namespace mv
