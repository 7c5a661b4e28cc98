// Runs inside a D-Bus session of its own whose Secret Service owns its name
// but never answers, as a keyring stuck behind an unlock prompt does.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app_setup.h"
#include "app/session.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class SilentSecretService {
 public:
  SilentSecretService() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    g_dbus_connection_add_filter(connection_, &swallow_calls, this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      owns_name_ = answer == 1;  // primary owner
      g_variant_unref(reply);
    }
  }
  ~SilentSecretService() {
    if (connection_) g_object_unref(connection_);
  }

  bool owns_name() const { return owns_name_; }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Until more than `seen` calls have arrived.
  bool wait_for_call(std::chrono::seconds limit, int seen = 0) {
    std::unique_lock lock(mu_);
    return called_cv_.wait_for(lock, limit, [&] { return calls_ > seen; });
  }

 private:
  static GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                     gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    auto* service = static_cast<SilentSecretService*>(self);
    {
      std::lock_guard lock(service->mu_);
      ++service->calls_;
    }
    service->called_cv_.notify_all();
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  bool owns_name_ = false;
  std::mutex mu_;
  std::condition_variable called_cv_;
  int calls_ = 0;
};

// One per process, kept until it ends: sealings still wait when a test is
// over, and a free name would make D-Bus start a real keyring for them.
SilentSecretService& silent_service() {
  static auto* service = new SilentSecretService;
  return *service;
}

// A fresh state whose session file lies in a folder of its own.
class KeyringStall : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "com.marrowvaleai.app" / "session";
    auto built = build_app_state({"", file_.parent_path(), {}});
    ASSERT_TRUE(built.ok()) << built.error();
    state_ = *built;
  }
  const mv::testing::ScopedTempFolder folder_{"mv-keyring-stall-"};
  const fs::path& dir_ = folder_.path();
  fs::path file_;
  std::shared_ptr<AppState> state_;
};

// A keyring that never answers holds a sign-in up only briefly: the session
// applies in memory with no clear value in the file, and a sign-out that
// follows is what the file keeps, whenever the sealing ends.
TEST_F(KeyringStall, SignInGoesOnWithoutTheKeyringAndASignOutStays) {
  auto& service = silent_service();
  ASSERT_TRUE(service.owns_name());
  const fs::path& file = file_;
  AppState& state = *state_;

  set_session(state, std::string("sealed-later"));  // the keyring has not answered
  ASSERT_TRUE(service.wait_for_call(std::chrono::seconds(60))) << "the keyring was never asked";
  EXPECT_EQ(state.session.current(), "sealed-later");
  EXPECT_EQ(read_file(file).find("sealed-later"), std::string::npos);

  set_session(state, std::nullopt);
  EXPECT_EQ(state.session.current(), std::nullopt);
  EXPECT_EQ(read_file(file), "");
}

// A sign-out that begins while a sign-in still waits for the keyring is the
// last word: the sign-in, when it stops waiting, does not bring its session
// back, and its sealing never writes the file.
TEST_F(KeyringStall, ASignOutDuringAWaitingSignInStands) {
  auto& service = silent_service();
  ASSERT_TRUE(service.owns_name());
  const fs::path& file = file_;
  AppState& state = *state_;

  const int seen = service.calls();
  std::atomic<bool> signed_in{false};
  std::thread sign_in([&] {
    set_session(state, std::string("signing-in"));
    signed_in = true;
  });
  ASSERT_TRUE(service.wait_for_call(std::chrono::seconds(60), seen))
      << "the keyring was never asked";
  set_session(state, std::nullopt);
  const bool overlapped = !signed_in;
  EXPECT_EQ(state.session.current(), std::nullopt);
  sign_in.join();
  const std::string kept = read_file(file);
  if (!overlapped) GTEST_SKIP() << "the sign-in stopped waiting before the sign-out began";
  EXPECT_EQ(state.session.current(), std::nullopt);
  EXPECT_EQ(kept, "");
}

}  // namespace
}  // namespace mv
