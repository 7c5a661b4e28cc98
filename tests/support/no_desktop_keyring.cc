// Keeps every test of this program away from the desktop's real keyring: the
// session key store is reached only through this (dead) bus address. Tests of
// the real Secret Service run in tests/system_services under a keyring of their own.
#include <stdlib.h>

namespace {
const bool kNoDesktopKeyring = [] {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mv-test-bus", 1);
  return true;
}();
}  // namespace
