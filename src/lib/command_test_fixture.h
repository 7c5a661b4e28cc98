// Test fixture for the service commands: a fresh stand-in service, an
// AppState aimed at it, and a recorder that stands in for the user's browser.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "lib/app_state.h"
#include "lib/http_client.h"
#include "support/standin.h"

namespace mv::testing {

// The session that exists in the stand-in from the start (dev@dev.test).
inline constexpr char kDevSid[] = "devsid_0123456789abcdef";

// Registers a recording handler for https and http addresses with GIO. Made
// once per process: GIO reads the XDG folders once, so later tests of the
// same process must find the same recorder.
class BrowserRecorder {
 public:
  static BrowserRecorder& get() {
    static BrowserRecorder recorder;
    return recorder;
  }
  ~BrowserRecorder() { std::filesystem::remove_all(dir_); }

  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "opened.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Addresses opened after the first `before` ones, waiting for the handler
  // process, which GIO starts without waiting for it (bounded by a minute,
  // a hang guard: a busy machine may be slow to start it).
  std::vector<std::string> wait_for_more(std::size_t before, std::size_t want = 1) const {
    for (int i = 0; i < 1200; ++i) {
      std::vector<std::string> all = opened();
      if (all.size() >= before + want) return {all.begin() + before, all.end()};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> all = opened();
    return {all.begin() + std::min(before, all.size()), all.end()};
  }

 private:
  BrowserRecorder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-browser-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const auto data = dir_ / "data";
    const auto config = dir_ / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    const auto script = dir_ / "record.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '"
                          << (dir_ / "opened.txt").string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(data / "applications" / "mv-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=mv-recorder.desktop\n"
           "x-scheme-handler/http=mv-recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  std::filesystem::path dir_;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setenv must not race the client's thread: register the recorder first.
    BrowserRecorder::get();
    auto started = Standin::start();
    ASSERT_TRUE(started.ok()) << started.error();
    standin_ = std::move(*started);
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-cmd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    state_.base_url = standin_->http_url();
    state_.session_file = dir_ / "com.marrowvaleai.app" / "session";
    auto client = HttpClient::create(HttpClientOptions{});
    ASSERT_TRUE(client.ok()) << client.error();
    state_.client = *client;
  }
  void TearDown() override {
    standin_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void sign_in_as_dev() { state_.current_session.set(std::string(kDevSid)); }
  std::optional<std::string> session() const { return state_.current_session.get(); }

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

  std::unique_ptr<Standin> standin_;
  std::filesystem::path dir_;
  AppState state_;
};

}  // namespace mv::testing
