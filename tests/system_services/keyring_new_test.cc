// Runs under with_keyring.sh with MV_KEYRING_NEW=1: a real gnome-keyring in its
// own D-Bus session that holds no keyring yet, as on a first start without a
// login keyring.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/session_protection.h"

namespace mv {
namespace {

bool prompter_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.gnome.keyring.SystemPrompter"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

// Storing the session key would make the daemon create the default keyring
// behind a password prompt of its own; the session stays in memory instead.
TEST(KeyringNewTest, NoDefaultKeyringMeansNoPromptAndNoSealedSession) {
  auto sealed = platform::protect_for_user("session-value");
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), "the secret store has no default keyring");
  EXPECT_FALSE(prompter_running());
}

}  // namespace
}  // namespace mv
