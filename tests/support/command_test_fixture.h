// Test fixture for the service commands: one stand-in service per test suite,
// reset before every test, an AppState aimed at it, and a scripted desktop in
// place of the user's browser and dialogs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "base/json.h"
#include "http/http_client.h"
#include "platform/environment.h"
#include "support/scripted_desktop.h"
#include "support/standin.h"
#include "support/temp_folder.h"

namespace mv::testing {

// The session that exists in the stand-in from the start (dev@dev.test).
inline constexpr char kDevSid[] = "devsid_0123456789abcdef";

class CommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = Standin::start();
    if (started.ok()) {
      standin_ = std::move(*started);
    } else {
      start_error_ = started.error();
    }
  }
  static void TearDownTestSuite() { standin_.reset(); }
  void SetUp() override {
    ASSERT_NE(standin_, nullptr) << "the stand-in did not start: " << start_error_;
    standin_->reset();
    state_.base_url = standin_->http_url();
    auto client = HttpClient::create(HttpClientOptions{});
    ASSERT_TRUE(client.ok()) << client.error();
    state_.client = *client;
    state_.environment = platform::Environment::of_process();
    desktop_ = std::make_shared<ScriptedDesktop>();
    state_.desktop = desktop_;
  }

  void sign_in_as_dev() { state_.session.assume(std::string(kDevSid)); }
  std::optional<std::string> session() const { return state_.session.current(); }

  // The one request logged for path (a test failure when there is not exactly one).
  Json only_request(std::string_view path) const {
    Json all = standin_->requests_to(path);
    EXPECT_EQ(all.size(), 1u) << path << ": " << all.dump();
    return all.empty() ? Json::object() : all[0];
  }
  std::vector<std::string> cookies(const Json& request) const {
    return header_values(request, "cookie");
  }
  static Json body_of(const Json& request) {
    return parse_json(request.value("body", std::string())).value_or(Json());
  }
  // Every path the commands reached, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const Json& r : standin_->log()) out.push_back(r["path"].get<std::string>());
    return out;
  }

  static inline std::unique_ptr<Standin> standin_;
  static inline std::string start_error_;
  ScopedTempFolder folder_{"mv-cmd-"};
  std::filesystem::path dir_ = folder_.path();
  AppState state_{dir_ / "com.marrowvaleai.app"};
  std::shared_ptr<ScriptedDesktop> desktop_;
};

}  // namespace mv::testing
