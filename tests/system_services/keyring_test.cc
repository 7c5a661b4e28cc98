// Runs under with_keyring.sh: a real gnome-keyring in its own D-Bus session.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/app_setup.h"
#include "app/session.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Removes the session key from the keyring, as a reset keyring does; whether
// there was one. The key is found by its attribute alone, whatever the schema.
Result<bool> forget_session_key() {
  static const SecretSchema any_schema = [] {
    SecretSchema schema{};
    schema.name = "any";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  GError* err = nullptr;
  gboolean removed =
      secret_password_clear_sync(&any_schema, nullptr, &err, "purpose", "session-file", nullptr);
  if (err) {
    std::string text = err->message;
    g_error_free(err);
    return error(text);
  }
  return removed != FALSE;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    file_ = dir_ / "com.marrowvaleai.app" / "session";
  }

  std::shared_ptr<AppState> start() {
    auto s = build_app_state({"", file_.parent_path(), {}});
    EXPECT_TRUE(s.ok());
    return *s;
  }

  testing::ScopedTempFolder temp_{"mv-keyring-session-"};
  fs::path dir_;
  fs::path file_;
};

TEST_F(KeyringTest, SessionSurvivesARestartSealed) {
  const std::string value = "s3cr3t-session.value";
  set_session(*start(), value);
  std::string bytes = read_file(file_);
  ASSERT_FALSE(bytes.empty()) << "the keyring answers, so the value must be persisted";
  EXPECT_EQ(bytes.find(value), std::string::npos)
      << "the file must not hold the value in the clear";
  EXPECT_EQ(bytes.find("s3cr3t"), std::string::npos);

  EXPECT_EQ(start()->session.current(), value);

  // A second sign-in reuses the stored key; the file changes, the restart works.
  set_session(*start(), std::string("second"));
  EXPECT_NE(read_file(file_), bytes);
  EXPECT_EQ(start()->session.current(), "second");

  set_session(*start(), std::nullopt);
  EXPECT_EQ(read_file(file_), "");
  EXPECT_EQ(start()->session.current(), std::nullopt);
}

TEST_F(KeyringTest, AlteredOrOrphanedSealedFileMeansSignedOut) {
  set_session(*start(), std::string("value"));
  std::string bytes = read_file(file_);
  ASSERT_GT(bytes.size(), 20u);

  std::string altered = bytes;
  altered.back() ^= 0x01;
  std::ofstream(file_, std::ios::binary) << altered;
  EXPECT_EQ(start()->session.current(), std::nullopt);

  std::ofstream(file_, std::ios::binary) << bytes.substr(0, 12);
  EXPECT_EQ(start()->session.current(), std::nullopt) << "truncated";

  // The key is gone from the keyring (a reset keyring): the sealed file cannot open.
  std::ofstream(file_, std::ios::binary) << bytes;
  ASSERT_EQ(start()->session.current(), "value");
  Result<bool> forgot = forget_session_key();
  ASSERT_TRUE(forgot.ok()) << forgot.error();
  ASSERT_TRUE(*forgot);
  EXPECT_EQ(start()->session.current(), std::nullopt);
}

// Overlapping sign-ins and sign-outs: the file always ends with the value
// that memory holds, so the next start sees the same session.
TEST_F(KeyringTest, OverlappingWritersLeaveFileAndMemoryAgreeing) {
  auto state = start();
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 15; ++i) {
        if (i % 4 == 3)
          set_session(*state, std::nullopt);
        else
          set_session(*state, "w" + std::to_string(w) + "-" + std::to_string(i));
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(start()->session.current(), state->session.current());
}

TEST_F(KeyringTest, PlainTextFileIsStillRead) {
  fs::create_directories(file_.parent_path());
  std::ofstream(file_, std::ios::binary) << "plain-value\r\n";
  EXPECT_EQ(start()->session.current(), "plain-value");
}

}  // namespace
}  // namespace mv
