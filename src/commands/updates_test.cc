#include "commands/updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "commands/dispatch.h"
#include "config/app_config.h"
#include "platform/thread.h"
#include "support/update_standin_suite.h"

namespace mv {
namespace {

using testing::CountingClient;

class UpdatesTest : public testing::UpdateStandinSuite {
 protected:
  static std::string result_text(const Result<Json>& r) { return r.ok() ? r->dump() : r.error(); }
};

TEST_F(UpdatesTest, TheAnswersAsThePageGetsThem) {
  const std::string sig = keys_->sign("x");
  Json without_notes = manifest("2.10.0", sig);
  without_notes.erase("notes");
  const struct {
    Json manifest;
    std::string check;
  } cases[] = {
      {manifest("2.4.0", sig), R"({"notes":"Faster start","version":"2.4.0"})"},
      {without_notes, R"({"notes":null,"version":"2.10.0"})"},
      {manifest("2.3.1", sig), "null"},
  };
  for (const auto& c : cases) {
    offer(Json{{"manifest", c.manifest}});
    EXPECT_EQ(result_text(check_update_with(settings(), env())), c.check) << c.manifest.dump();
  }
  EXPECT_EQ(result_text(install_update_with(settings(), env())), "No update available");
  EXPECT_TRUE(handover_->packages.empty());
}

// A command's answer as the page gets it: the dispatcher hands the body the
// shell's updater settings and the registered state's client.
Result<Json> dispatched(const std::string& command, const CommandContext& context) {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  InvokeRequest request{command, Json::object(),
                        Reply([answer](Result<Json> r) { answer->set_value(std::move(r)); })};
  if (!dispatch_command(request, context)) return error("not a command: " + command);
  // The minute's bound only stops a hang.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return error("no answer within 60 s");
  return future.get();
}

TEST_F(UpdatesTest, TheCommandsUseTheProgramsClientWithTheFacilitysOwnSettings) {
  // The program's client, as its setup registers it, with a time limit
  // shorter than the manifest takes to arrive.
  TaskRuntime runtime{platform::start_thread};
  auto state = std::make_shared<AppState>();
  auto counted = std::make_shared<CountingClient>(program_client(std::chrono::milliseconds(300)));
  state->client = counted;
  // settings(), typed as the program hands its own.
  const std::string endpoint = standin_->https_url() + "/mothership/update/brannock.json";
  const std::string pubkey = keys_->public_base64();
  const std::string_view endpoints[] = {endpoint};
  const UpdaterSettings typed{endpoints, pubkey, "passive"};
  ASSERT_EQ(updater_settings_json(typed), settings());
  const CommandContext app{runtime, state, &typed};
  offer(Json{{"manifest", manifest("2.4.0", keys_->sign("x"))}});
  standin_->script(Json{
      {"path", "/mothership/update/brannock.json"}, {"times", 1}, {"fault", {{"delay_ms", 900}}}});
  // A signed-in service request on the same client first.
  auto signed_in =
      counted->send({"GET", standin_->https_url() + "/__ok", {"Cookie: sid=s1"}, std::nullopt});
  ASSERT_TRUE(signed_in.ok()) << signed_in.error();

  EXPECT_EQ(result_text(dispatched("check_update", app)),
            R"({"notes":"Faster start","version":"2.4.0"})");
  EXPECT_EQ(counted->started, 2);
  auto asked = standin_->requests_to("/mothership/update/brannock.json");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(testing::header_values(asked[0], "cookie").empty());
  EXPECT_EQ(testing::header_values(asked[0], "user-agent"),
            std::vector<std::string>{"marrowvale-ai-updater/2.3.1"});
  // The client's own limit still holds for the program's other requests.
  standin_->script(
      Json{{"path", "/slow"}, {"times", 1}, {"fault", {{"delay_ms", 900}, {"status", 204}}}});
  auto slow = counted->send({"GET", standin_->https_url() + "/slow", {}, std::nullopt});
  EXPECT_FALSE(slow.ok());
}

TEST(UpdateSettingsTest, TheBuiltInSettingsAreUsable) {
  const UpdaterSettings& s = app_config().updater;
  ASSERT_EQ(s.endpoints.size(), 1u);
  EXPECT_EQ(s.endpoints[0], "https://api.marrowvale.ai/mothership/update/brannock.json");
  EXPECT_EQ(s.pubkey.size(), 152u);
  auto key = parse_minisign_key_base64(s.pubkey);
  ASSERT_TRUE(key.ok()) << key.error();
  // The key id as minisign prints it: the 8 bytes in little-endian order.
  char id[17];
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key->key_id[7 - i]);
  EXPECT_STREQ(id, "22CFB7975900B50F");
  // And the facility accepts them as they are handed to it.
  auto client = HttpClient::create({});
  ASSERT_TRUE(client.ok()) << client.error();
  auto made = Updater::create(updater_settings_json(s), program_update_environment(*client));
  EXPECT_TRUE(made.ok()) << made.error();
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

TEST(UpdateCommandsTest, WithoutUpdaterSettingsBothFailClearly) {
  TaskRuntime runtime{platform::start_thread};
  const CommandContext app{runtime, nullptr, nullptr};
  const std::string want = "The update settings are unusable: the updater is not set up";
  EXPECT_EQ(dispatched("check_update", app).error(), want);
  EXPECT_EQ(dispatched("install_update", app).error(), want);
}

}  // namespace
}  // namespace mv
