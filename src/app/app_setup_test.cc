#include "app/app_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// The state is made ahead of the hook from the environment as it was then:
// the hook only registers it, once.
TEST(AppSetup, RegistersOneStateMadeFromTheEnvironmentBeforeTheHook) {
  struct Case {
    const char* api;
    const char* api_by_the_hook;  // nullptr: unchanged
    const char* base_url;
  };
  for (const Case& c : {Case{"http://127.0.0.1:9//", nullptr, "http://127.0.0.1:9"},
                        Case{"http://127.0.0.1:9/", "http://127.0.0.1:10", "http://127.0.0.1:9"}}) {
    SCOPED_TRACE(c.api);
    const testing::ScopedTempFolder folder("mv-setup-");
    const fs::path& dir = folder.path();
    std::ofstream(dir / "session") << "kept\n";
    ::setenv("MARROWVALE_API", c.api, 1);
    EarlyAppSetup setup(dir);
    if (c.api_by_the_hook) ::setenv("MARROWVALE_API", c.api_by_the_hook, 1);

    TaskRuntime runtime;
    AppHandle app(dir, runtime);
    setup(app);
    ::unsetenv("MARROWVALE_API");
    auto state = app.state<AppState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->base_url, c.base_url);
    EXPECT_EQ(state->session_file, dir / "session");
    EXPECT_EQ(state->current_session.get(), "kept");
    EXPECT_NE(state->client, nullptr);
    EXPECT_FALSE(state->local_stop->load());
    EXPECT_FALSE(state->local_busy.load());
    setup(app);  // the first registration stays
    EXPECT_EQ(app.state<AppState>(), state);
  }
}

TEST(AppSetup, WithoutADataFolderThereIsNoSessionFile) {
  ::setenv("MARROWVALE_API", "http://127.0.0.1:9", 1);
  TaskRuntime runtime;
  EarlyAppSetup setup(std::nullopt);
  ::unsetenv("MARROWVALE_API");
  AppHandle app(std::nullopt, runtime);
  setup(app);
  ASSERT_NE(app.state<AppState>(), nullptr);
  EXPECT_EQ(app.state<AppState>()->session_file, std::nullopt);
}

}  // namespace
}  // namespace mv
