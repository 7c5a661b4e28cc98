/*
 * Tests the data-folder rule two ways. A table of raw variable values goes straight to
 * app_data_dir_from. An environment double changes its variables between calls to app_data_dir.
 */
#include "platform/app_data_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/scripted_environment.h"

namespace mv {
namespace {

TEST(AppDataDir, FollowsTheXdgRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  // An empty or relative XDG_DATA_HOME falls through to HOME. When HOME is also relative, empty or
  // unset, the result is none even if XDG_DATA_HOME is set.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/com.marrowvaleai.app"},
      {nullptr, "/home/u", "/home/u/.local/share/com.marrowvaleai.app"},
      {"", "/home/u", "/home/u/.local/share/com.marrowvaleai.app"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.marrowvaleai.app"},
      {nullptr, "relative", std::nullopt},
      {nullptr, "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"rel", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = app_data_dir_from(c.xdg, c.home, "com.marrowvaleai.app");
    // Unset values are traced as "(unset)", since a null pointer cannot build a std::string.
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.expected);
    }
  }
}

TEST(AppDataDir, ReadsTheEnvironmentItIsHanded) {
  mv::testing::ScriptedEnvironment environment(
      std::map<std::string, std::string>{{"HOME", "/home/u"}});
  EXPECT_EQ(app_data_dir(environment, "app"), std::filesystem::path("/home/u/.local/share/app"));
  // Setting the variable after the first call shows that each call reads the environment anew.
  environment.set("XDG_DATA_HOME", "/x/data");
  EXPECT_EQ(app_data_dir(environment, "app"), std::filesystem::path("/x/data/app"));
  EXPECT_EQ(app_data_dir(mv::testing::ScriptedEnvironment(), "app"), std::nullopt);
}

}  // namespace
}  // namespace mv
