#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/identity.h"
#include "platform/gobject_ref.h"
#include "platform/session_protection.h"

namespace mv::platform {

namespace {

// 0xFF never occurs in UTF-8, so sealed bytes are never mistaken for a
// plain-text session.
constexpr std::string_view kMagic("\xffMVS1", 5);
// A locked keyring may raise an unlock prompt; never wait on it for long.
constexpr auto kStoreLimit = std::chrono::seconds(10);

const SecretSchema* key_schema() {
  static const std::string name = std::string(kAppIdentifier) + ".session-key";
  static const SecretSchema schema = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

constexpr const char* kPurpose = "session-file";

// Runs fn(cancellable), cancelling it when it outlasts the limit.
template <class F>
auto with_deadline(F&& fn) {
  auto cancel = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, kStoreLimit, [&] { return finished; }))
      g_cancellable_cancel(cancel.get());
  });
  auto result = fn(cancel.get());
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_one();
  watchdog.join();
  return result;
}

std::string gerror_text(GError* e, const char* fallback) {
  std::string text = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return text;
}

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// The stored key; none (without error) when the store holds no key yet.
Result<std::optional<Key>> lookup_key() {
  GError* err = nullptr;
  gchar* hex = with_deadline([&](GCancellable* c) {
    return secret_password_lookup_sync(key_schema(), c, &err, "purpose", kPurpose, nullptr);
  });
  if (err) return error(gerror_text(err, "secret store lookup failed"));
  if (!hex) return std::optional<Key>();
  Key key;
  size_t len = 0;
  int rc = sodium_hex2bin(key.data(), key.size(), hex, std::strlen(hex), nullptr, &len, nullptr);
  secret_password_free(hex);
  if (rc != 0 || len != key.size()) return error("the stored session key is malformed");
  return std::optional<Key>(key);
}

// Whether the store has a default collection to keep the key in. Storing
// into one that does not exist makes the keyring daemon create it, behind a
// password prompt of its own that the program neither labels nor bounds (under
// a bare X server an empty window over ours); without one the session stays
// in memory only, as with no store at all.
Status require_default_collection() {
  GError* err = nullptr;
  auto found = with_deadline([&](GCancellable* c) {
    auto service =
        GObjectRef<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_NONE, c, &err));
    if (!service) return GObjectRef<SecretCollection>();
    return GObjectRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
        service.get(), "default", SECRET_COLLECTION_NONE, c, &err));
  });
  if (err) return error(gerror_text(err, "secret store unavailable"));
  if (!found) return error("the secret store has no default keyring");
  return ok_status();
}

Result<Key> create_key() {
  MV_TRY(require_default_collection());
  Key key;
  randombytes_buf(key.data(), key.size());
  char hex[crypto_secretbox_KEYBYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, key.data(), key.size());
  GError* err = nullptr;
  gboolean stored = with_deadline([&](GCancellable* c) {
    return secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                      "Marrowvale AI session key", hex, c, &err, "purpose",
                                      kPurpose, nullptr);
  });
  sodium_memzero(hex, sizeof hex);
  if (!stored) return error(gerror_text(err, "secret store refused the key"));
  return key;
}

bool sodium_ready() { return sodium_init() >= 0; }

}  // namespace

bool is_protected(std::string_view bytes) { return bytes.substr(0, kMagic.size()) == kMagic; }

Result<std::string> protect_for_user(std::string_view value) {
  if (!sodium_ready()) return error("libsodium failed to start");
  MV_ASSIGN_OR_RETURN(std::optional<Key> found, lookup_key());
  Key key;
  if (found) {
    key = *found;
  } else {
    MV_ASSIGN_OR_RETURN(key, create_key());
  }
  std::string out(kMagic);
  out.resize(kMagic.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
             value.size());
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + kMagic.size());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(value.data()), value.size(), nonce,
                        key.data());
  sodium_memzero(key.data(), key.size());
  return out;
}

Result<std::string> unprotect_for_user(std::string_view bytes) {
  if (!is_protected(bytes)) return error("not a sealed session");
  if (!sodium_ready()) return error("libsodium failed to start");
  std::string_view rest = bytes.substr(kMagic.size());
  if (rest.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return error("sealed session is truncated");
  MV_ASSIGN_OR_RETURN(std::optional<Key> key, lookup_key());
  if (!key) return error("the session key is gone");
  auto* nonce = reinterpret_cast<const unsigned char*>(rest.data());
  const unsigned char* sealed = nonce + crypto_secretbox_NONCEBYTES;
  size_t sealed_len = rest.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(sealed_len - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), sealed,
                                      sealed_len, nonce, key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return error("sealed session does not open with the stored key");
  return plain;
}

}  // namespace mv::platform
