/*
 * Runs EarlyAppSetup against a scripted environment and a temporary data folder, and checks the
 * state the hook registers. The first test changes MARROWVALE_API after construction to show that
 * the value read at construction wins, and runs the hook twice to show that the slot keeps its
 * first state. The second test shows that without a data folder there is no session file.
 */
#include "app/app_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/thread.h"
#include "support/scripted_environment.h"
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
  // In the first case both trailing slashes are trimmed; in the second the ":10" set before the
  // hook runs is ignored, and ":9" stays.
  for (const Case& c : {Case{"http://127.0.0.1:9//", nullptr, "http://127.0.0.1:9"},
                        Case{"http://127.0.0.1:9/", "http://127.0.0.1:10", "http://127.0.0.1:9"}}) {
    SCOPED_TRACE(c.api);
    const testing::ScopedTempFolder folder("mv-setup-");
    const fs::path& dir = folder.path();
    // The file's trailing newline is dropped on reading, giving "kept".
    std::ofstream(dir / "session") << "kept\n";
    auto environment = std::make_shared<testing::ScriptedEnvironment>(
        std::map<std::string, std::string>{{"MARROWVALE_API", c.api}});
    EarlyAppSetup setup(dir, environment);
    if (c.api_by_the_hook) environment->set("MARROWVALE_API", c.api_by_the_hook);

    TaskRuntime runtime{platform::start_thread};
    AppHandle app(dir, runtime);
    AppStateSlot slot;
    setup(app, slot);
    auto state = slot.state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->base_url, c.base_url);
    EXPECT_EQ(state->session.file(), dir / "session");
    EXPECT_EQ(state->session.current(), "kept");
    EXPECT_NE(state->client, nullptr);
    EXPECT_EQ(state->environment, environment);
    EXPECT_FALSE(state->local_runs.stop_raised());
    EXPECT_FALSE(state->local_runs.busy());
    // A second run finds the slot filled, so slot.state() still points to the first state.
    setup(app, slot);  // the first registration stays
    EXPECT_EQ(slot.state(), state);
  }
}

TEST(AppSetup, WithoutADataFolderThereIsNoSessionFile) {
  TaskRuntime runtime{platform::start_thread};
  EarlyAppSetup setup(
      std::nullopt,
      std::make_shared<testing::ScriptedEnvironment>(
          std::map<std::string, std::string>{{"MARROWVALE_API", "http://127.0.0.1:9"}}));
  AppHandle app(std::nullopt, runtime);
  AppStateSlot slot;
  setup(app, slot);
  ASSERT_NE(slot.state(), nullptr);
  EXPECT_EQ(slot.state()->session.file(), std::nullopt);
}

}  // namespace
}  // namespace mv
