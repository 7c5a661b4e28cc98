#include "commands/updates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "commands/dispatch.h"
#include "config/app_config.h"
#include "support/minisign_keys.h"
#include "support/standin_suite.h"

namespace mv {
namespace {

using testing::base64_of;
using testing::MinisignKeys;

// Records what would replace the program instead of replacing it.
struct RecordingHandOver final : ProgramHandOver {
  std::optional<std::string> refuse;  // check_replaceable's failure, when set
  std::vector<std::string> packages;
  Status check_replaceable() override {
    if (refuse) return error(*refuse);
    return ok_status();
  }
  Status hand_over(std::span<const std::uint8_t> package) override {
    packages.emplace_back(reinterpret_cast<const char*>(package.data()), package.size());
    return ok_status();
  }
};

// Another client's requests pass through it, counted.
class CountingClient final : public HttpClient {
 public:
  explicit CountingClient(std::shared_ptr<HttpClient> real) : real_(std::move(real)) {}
  void start(HttpRequest request, Done done) override {
    ++started;
    real_->start(std::move(request), std::move(done));
  }
  void shut_down() override { real_->shut_down(); }
  std::atomic<int> started{0};

 private:
  std::shared_ptr<HttpClient> real_;
};

class UpdatesTest : public testing::StandinSuite {
 protected:
  static void SetUpTestSuite() {
    StandinSuite::SetUpTestSuite();
    keys_ = new MinisignKeys;
    other_keys_ = new MinisignKeys;
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete other_keys_;
    StandinSuite::TearDownTestSuite();
  }
  void SetUp() override {
    StandinSuite::SetUp();
    ASSERT_TRUE(keys_->ok() && other_keys_->ok()) << "minisign could not make a key pair";
    handover_ = std::make_shared<RecordingHandOver>();
    client_ = std::make_shared<CountingClient>(program_client());
  }
  // The program's one client as tests make it: trusting the stand-in, with
  // a total time limit of its own that the facility's requests replace.
  std::shared_ptr<HttpClient> program_client(std::chrono::milliseconds limit = kClientLimit) const {
    HttpClientOptions options;
    options.extra_roots_pem = standin_->cert_pem();
    options.total_timeout = limit;
    auto made = HttpClient::create(options);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? *made : nullptr;
  }

  Json settings() const {
    return Json{{"endpoints", {standin_->https_url() + "/mothership/update/brannock.json"}},
                {"pubkey", keys_->public_base64()},
                {"windows", {{"installMode", "passive"}}}};
  }
  UpdaterEnvironment env() const {
    return UpdaterEnvironment{.running = {2, 3, 1, {}},
                              .target = "linux-x86_64",
                              .client = client_,
                              .handover = handover_};
  }
  std::string package_url(const std::string& name) const {
    return standin_->https_url() + "/mothership/update/packages/" + name;
  }
  Json manifest(const std::string& version, const std::string& signature,
                const std::string& package = "pkg") const {
    return Json{
        {"version", version},
        {"notes", "Faster start"},
        {"platforms",
         {{"linux-x86_64", {{"url", package_url(package)}, {"signature", base64_of(signature)}}}}}};
  }
  void offer(const Json& release) const {
    auto posted = standin_->fetch("POST", "/__update/release", release.dump());
    ASSERT_TRUE(posted.ok()) << posted.error();
  }
  void offer_package(const std::string& version, const std::string& bytes,
                     const std::string& signature) const {
    offer(Json{{"manifest", manifest(version, signature)},
               {"packages", {{"pkg", base64_of(bytes)}}}});
  }
  std::string result_text(const Result<Json>& r) const { return r.ok() ? r->dump() : r.error(); }

  static constexpr std::chrono::milliseconds kClientLimit{120'000};
  static inline MinisignKeys* keys_ = nullptr;
  static inline MinisignKeys* other_keys_ = nullptr;
  std::shared_ptr<RecordingHandOver> handover_;
  std::shared_ptr<CountingClient> client_;
};

TEST_F(UpdatesTest, CheckReadsTheManifestForThisPlatform) {
  const std::string sig = keys_->sign("x");
  Json without_notes = manifest("2.10.0", sig);
  without_notes.erase("notes");
  Json null_notes = manifest("2.4.0", sig);
  null_notes["notes"] = nullptr;
  Json only_windows = manifest("2.4.0", sig);
  only_windows["platforms"] = {{"windows-x86_64", only_windows["platforms"]["linux-x86_64"]}};
  Json http_package = manifest("2.4.0", sig);
  http_package["platforms"]["linux-x86_64"]["url"] = standin_->http_url() + "/x";
  Json number_version = manifest("2.4.0", sig);
  number_version["version"] = 2.4;

  struct Case {
    Json release;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Json{{"manifest", manifest("2.4.0", sig)}}, R"({"notes":"Faster start","version":"2.4.0"})"},
      {Json{{"manifest", without_notes}}, R"({"notes":null,"version":"2.10.0"})"},
      {Json{{"manifest", null_notes}}, R"({"notes":null,"version":"2.4.0"})"},
      {Json{{"manifest", manifest("2.3.2-rc.1", sig)}},
       R"({"notes":"Faster start","version":"2.3.2-rc.1"})"},
      {Json{{"manifest", manifest("2.3.1", sig)}}, "null"},
      {Json{{"manifest", manifest("2.3.0", sig)}}, "null"},
      {Json{{"manifest", manifest("2.3.1-beta.2", sig)}}, "null"},
      {Json{{"manifest", manifest("2.3.1+build.7", sig)}}, "null"},
      {Json{{"manifest", manifest("1.99.99", sig)}}, "null"},
      {Json{{"manifest", manifest("2.3.1.9", sig)}},
       R"(The update manifest version "2.3.1.9" is not a semantic version)"},
      {Json{{"manifest", manifest("v2.4", sig)}},
       R"(The update manifest version "v2.4" is not a semantic version)"},
      {Json{{"manifest", manifest("2.4", sig)}},
       R"(The update manifest version "2.4" is not a semantic version)"},
      {Json{{"manifest", manifest("02.4.0", sig)}},
       R"(The update manifest version "02.4.0" is not a semantic version)"},
      {Json{{"manifest", manifest("garbage", sig)}},
       R"(The update manifest version "garbage" is not a semantic version)"},
      {Json{{"manifest", number_version}}, "The update manifest has no version"},
      {Json{{"manifest", only_windows}}, "The update manifest has no release for linux-x86_64"},
      {Json{{"manifest", http_package}},
       "The update manifest release for linux-x86_64 has no https download address"},
      {Json{{"manifest_text", "<html>not json</html>"}},
       "The update manifest is not a JSON object"},
      {Json{{"manifest", Json::array()}}, "The update manifest is not a JSON object"},
      {Json::object(), "The update manifest could not be fetched: HTTP 404"},
  };
  for (const Case& c : cases) {
    offer(c.release);
    EXPECT_EQ(result_text(check_update_with(settings(), env())), c.want) << c.release.dump();
  }
  // The facility's requests carry no session cookie and not the program's user agent.
  for (const Json& request : standin_->requests_to("/mothership/update/brannock.json")) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["scheme"], "https");
    EXPECT_TRUE(testing::header_values(request, "cookie").empty());
    EXPECT_NE(testing::header_values(request, "user-agent"),
              std::vector<std::string>{"MarrowvaleAI-Desktop/2.3.1"});
  }
  EXPECT_TRUE(handover_->packages.empty());
}

TEST_F(UpdatesTest, UnusableSettingsSendNothing) {
  struct Case {
    Json settings;
    std::string want;
  };
  const std::string prefix = "The update settings are unusable: ";
  Json http = settings();
  http["endpoints"] = {standin_->http_url() + "/mothership/update/brannock.json"};
  Json none = settings();
  none["endpoints"] = Json::array();
  Json bad_key = settings();
  bad_key["pubkey"] = base64_of("untrusted comment: x\nnot a key\n");
  Json no_key = settings();
  no_key.erase("pubkey");
  const std::vector<Case> cases = {
      {http, prefix + "an update endpoint is not an https address"},
      {none, prefix + "no update endpoint is configured"},
      {Json(), prefix + "no update endpoint is configured"},
      {bad_key, prefix + "the update public key cannot be read"},
      {no_key, prefix + "no update public key is configured"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(result_text(check_update_with(c.settings, env())), c.want);
    EXPECT_EQ(result_text(install_update_with(c.settings, env())), c.want);
  }
  UpdaterEnvironment no_client = env();
  no_client.client = nullptr;
  EXPECT_EQ(result_text(check_update_with(settings(), no_client)),
            prefix + "the HTTP client is not set up");
  EXPECT_TRUE(standin_->log().empty());
}

TEST_F(UpdatesTest, InstallHandsOverOnlyAVerifiedPackage) {
  const std::string package =
      "\x7f"
      "ELF new program\n" +
      std::string(100'000, '\x01');
  const std::string good = keys_->sign(package);
  const std::string legacy = keys_->sign(package, /*legacy=*/true);
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(legacy.empty());
  std::string tampered = package;
  tampered[50] ^= 1;
  // The trusted comment is the third line; its global signature no longer fits.
  std::string comment_changed = good;
  comment_changed.replace(comment_changed.find("test release"), 12, "test relaase");
  const std::string truncated = good.substr(0, good.size() / 2);
  const std::string bad = "The update's signature is not valid: ";

  struct Case {
    std::string served;  // the bytes the stand-in serves
    std::string signature;
    std::string want;  // "" for a hand-over
  };
  const std::vector<Case> cases = {
      {package, good, ""},
      {package, legacy, ""},
      {package, other_keys_->sign(package), bad + "it was made with another key"},
      {tampered, good, bad + "it does not match the downloaded package"},
      {package, keys_->sign(tampered), bad + "it does not match the downloaded package"},
      {package, comment_changed, bad + "its trusted comment does not verify"},
      {package, truncated, bad + "it is not in the minisign format"},
      {package, "", bad + "it is not in the minisign format"},
  };
  for (const Case& c : cases) {
    handover_->packages.clear();
    offer_package("2.4.0", c.served, c.signature);
    auto installed = install_update_with(settings(), env());
    if (c.want.empty()) {
      ASSERT_TRUE(installed.ok()) << installed.error();
      ASSERT_EQ(handover_->packages.size(), 1u);
      EXPECT_EQ(handover_->packages[0], package);
    } else {
      EXPECT_EQ(result_text(installed), c.want);
      EXPECT_TRUE(handover_->packages.empty());
      // A refused package leaves the release on offer.
      EXPECT_EQ(result_text(check_update_with(settings(), env())),
                R"({"notes":"Faster start","version":"2.4.0"})");
    }
  }
}

TEST_F(UpdatesTest, InstallFailuresLeaveEverythingAsItWas) {
  const std::string package(4096, 'p');
  const std::string sig = keys_->sign(package);
  const std::string download = "Could not download the update: ";

  // Nothing newer on offer: no download.
  offer_package("2.3.1", package, sig);
  EXPECT_EQ(result_text(install_update_with(settings(), env())), "No update available");
  EXPECT_TRUE(standin_->requests_to("/mothership/update/packages/pkg").empty());

  // The manifest names a package the service does not have.
  offer(Json{{"manifest", manifest("2.4.0", sig)}});
  EXPECT_EQ(result_text(install_update_with(settings(), env())), download + "HTTP 404");

  // A download cut mid-body.
  offer_package("2.4.0", package, sig);
  standin_->script(Json{{"path", "/mothership/update/packages/pkg"},
                        {"times", 1},
                        {"fault", {{"reset_mid_body", true}}}});
  auto cut = install_update_with(settings(), env());
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().starts_with(download)) << cut.error();

  // A program that cannot be replaced is told before anything is downloaded.
  standin_->reset();
  offer_package("2.4.0", package, sig);
  handover_->refuse = "Cannot install the update: the folder is not writable";
  EXPECT_EQ(result_text(install_update_with(settings(), env())), *handover_->refuse);
  EXPECT_TRUE(standin_->requests_to("/mothership/update/packages/pkg").empty());
  EXPECT_TRUE(handover_->packages.empty());

  // Checking and installing need no signed-in user and no earlier check.
  handover_->refuse.reset();
  ASSERT_TRUE(install_update_with(settings(), env()).ok());
  EXPECT_EQ(handover_->packages, std::vector<std::string>{package});
}

// A command's answer as the page gets it: the dispatcher hands the body the
// shell's updater settings and the registered state's client.
Result<Json> dispatched(const std::string& command, AppHandle& app) {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  InvokeRequest request{command, Json::object(),
                        Reply([answer](Result<Json> r) { answer->set_value(std::move(r)); })};
  if (!dispatch_command(request, app)) return error("not a command: " + command);
  // The minute's bound only stops a hang.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return error("no answer within 60 s");
  return future.get();
}

TEST_F(UpdatesTest, TheCommandsUseTheProgramsClientWithTheFacilitysOwnSettings) {
  // The program's client, as its setup registers it, with a time limit
  // shorter than the manifest takes to arrive.
  TaskRuntime runtime;
  AppHandle app(std::nullopt, runtime);
  auto state = std::make_shared<AppState>();
  auto counted = std::make_shared<CountingClient>(program_client(std::chrono::milliseconds(300)));
  state->client = counted;
  app.manage(state);
  app.add_plugin("updater", settings());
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
  TaskRuntime runtime;
  AppHandle app(std::nullopt, runtime);
  const std::string want = "The update settings are unusable: the updater is not set up";
  EXPECT_EQ(dispatched("check_update", app).error(), want);
  EXPECT_EQ(dispatched("install_update", app).error(), want);
}

}  // namespace
}  // namespace mv
