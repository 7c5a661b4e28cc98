// A stand-in service that offers releases to the update facility: key pairs to
// sign them, a hand-over that records instead of replacing the program, and the
// program's client with its requests counted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "http/http_client.h"
#include "platform/program_handover.h"
#include "support/minisign_keys.h"
#include "support/standin_suite.h"
#include "update/update_facility.h"

namespace mv::testing {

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

class UpdateStandinSuite : public StandinSuite {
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

  static constexpr std::chrono::milliseconds kClientLimit{120'000};
  static inline MinisignKeys* keys_ = nullptr;
  static inline MinisignKeys* other_keys_ = nullptr;
  std::shared_ptr<RecordingHandOver> handover_;
  std::shared_ptr<CountingClient> client_;
};

}  // namespace mv::testing
