/*
 * Runs is_app_uri over a table of near misses on scheme case, port, user, host, other schemes and
 * unparsable text, then refuses null at all three entry points.
 */
#include "shell/app_uri.h"

#include <gtest/gtest.h>

#include <utility>

namespace mv {
namespace {

TEST(AppUri, OnlyTheLocalSchemeAndHostWithoutPortOrUserAreOurs) {
  // The upper-case scheme passes, while localhost.evil shows the host must match whole.
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"APP://localhost/index.html", true},
      {"app://localhost:8080/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://other/index.html", false},
      {"app://localhost.evil/index.html", false},
      {"https://localhost/index.html", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"not a uri", false},
      {"", false},
  };
  for (auto [text, ours] : cases) EXPECT_EQ(is_app_uri(text), ours) << text;
  EXPECT_FALSE(is_app_uri(nullptr));
  EXPECT_FALSE(parse_uri(nullptr));
  EXPECT_FALSE(is_app_origin(nullptr));
}

}  // namespace
}  // namespace mv
