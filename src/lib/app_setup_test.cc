/*
 * Tests that the early setup registers one AppState, built from a session file holding "kept" and
 * from MARROWVALE_API with its trailing slashes removed. The shared helper runs the hook twice and
 * checks that the second run leaves the first state in place. A second handle with no data folder
 * checks that the session file stays unset. The second test changes the variable after the setup
 * object is made, showing that the value read at construction is the one used.
 */
#include "lib/app_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_folder.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// What both setups register for a folder whose session file holds "kept".
void expect_registered_once(AppHandle& app, const std::function<void(AppHandle&)>& hook,
                            const fs::path& dir, const std::string& base_url) {
  hook(app);
  auto state = app.state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->base_url, base_url);
  EXPECT_EQ(state->session_file, dir / "session");
  EXPECT_EQ(state->current_session.get(), "kept");
  EXPECT_NE(state->client, nullptr);
  // A fresh state starts with neither the local stop flag nor the busy flag raised.
  EXPECT_FALSE(state->local_stop->load());
  EXPECT_FALSE(state->local_busy.load());
  hook(app);  // the first registration stays
  EXPECT_EQ(app.state<AppState>(), state);
}

TEST(AppSetup, RegistersOneStateFromTheEnvironment) {
  const testing::ScopedTempFolder folder("mv-setup-");
  const fs::path& dir = folder.path();
  // The file holds "kept\n" while the state must read "kept", so the trailing line break is not
  // part of the session.
  std::ofstream(dir / "session") << "kept\n";
  ::setenv("MARROWVALE_API", "http://127.0.0.1:9//", 1);

  EarlyAppSetup setup(dir);

  TaskRuntime runtime;
  AppHandle app(dir, runtime);
  expect_registered_once(app, std::ref(setup), dir, "http://127.0.0.1:9");

  EarlyAppSetup no_folder_setup(std::nullopt);
  AppHandle no_folder(std::nullopt, runtime);
  no_folder_setup(no_folder);
  ASSERT_NE(no_folder.state<AppState>(), nullptr);
  EXPECT_EQ(no_folder.state<AppState>()->session_file, std::nullopt);

  ::unsetenv("MARROWVALE_API");
}

// The state is made ahead of the hook from the environment as it was then:
// the hook only registers it.
TEST(AppSetup, TheEarlySetupRegistersTheStateMadeBeforeTheHook) {
  const testing::ScopedTempFolder folder("mv-setup-");
  const fs::path& dir = folder.path();
  std::ofstream(dir / "session") << "kept\n";
  ::setenv("MARROWVALE_API", "http://127.0.0.1:9/", 1);
  EarlyAppSetup setup(dir);
  ::setenv("MARROWVALE_API", "http://127.0.0.1:10", 1);

  TaskRuntime runtime;
  AppHandle app(dir, runtime);
  expect_registered_once(app, std::ref(setup), dir, "http://127.0.0.1:9");

  EarlyAppSetup no_folder_setup(std::nullopt);
  AppHandle no_folder(std::nullopt, runtime);
  no_folder_setup(no_folder);
  ASSERT_NE(no_folder.state<AppState>(), nullptr);
  EXPECT_EQ(no_folder.state<AppState>()->session_file, std::nullopt);

  ::unsetenv("MARROWVALE_API");
}

}  // namespace
}  // namespace mv
