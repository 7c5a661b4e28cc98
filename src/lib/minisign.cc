/*
 * Reads minisign public keys and checks minisign signatures with libsodium's Ed25519. A key file
 * has two lines; the second decodes to 42 bytes: "Ed", an 8-byte key id and a 32-byte public key.
 * A signature file has four lines. Its second line decodes to a 74-byte record: the algorithm, the
 * key id and a 64-byte signature. Its fourth line decodes to a 64-byte global signature over that
 * signature plus the trusted comment text. verify_minisign checks the data first, then the
 * comment.
 */
#include "lib/minisign.h"

#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

namespace mv {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines split at "\n" with one trailing "\r" dropped; a final empty line
// (the file's last line end) is not a line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // Gives 3 bytes for every 4 characters, plus slack; for example, 56 characters get 45 bytes for
  // a 42-byte key.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Decoding stops at the first character outside the alphabet and reports where through end, so
  // comparing end with the end of the text refuses trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return error("not Base64");
  }
  out.resize(len);
  return out;
}

Result<MinisignKey> parse_minisign_key_file(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  // lines_of drops a final empty line, so a key file that ends in a newline still counts as two
  // lines.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return error("not a minisign key");
  auto raw = decode_base64(lines[1]);
  if (!raw.ok() || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return error("not a minisign Ed25519 key");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignKey> parse_minisign_key_base64(std::string_view base64) {
  MV_ASSIGN_OR_RETURN(std::string file, decode_base64(base64));
  return parse_minisign_key_file(file);
}

Status verify_minisign(const MinisignKey& key, std::string_view signature_file,
                       std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) return error("the signature library cannot start");
  std::vector<std::string_view> lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return error("it is not in the minisign format");
  }
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!sig.ok() || sig->size() != 74 || !global.ok() || global->size() != 64) {
    return error("it is not in the minisign format");
  }
  const auto* s = reinterpret_cast<const unsigned char*>(sig->data());
  // "ED" signs the BLAKE2b hash of the data rather than the data itself.
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return error("its algorithm is not supported");
  // Checked before the signature, so a key mismatch gets its own message.
  if (std::memcmp(s + 2, key.key_id.data(), 8) != 0) return error("it was made with another key");

  int verified;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(s + 10, digest, sizeof digest, key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(s + 10, data.data(), data.size(), key.public_key.data());
  }
  if (verified != 0) return error("it does not match the downloaded package");

  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // trusted comment to this one signature.
  std::string bound(sig->data() + 10, 64);
  bound.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(bound.data()),
                                  bound.size(), key.public_key.data()) != 0) {
    return error("its trusted comment does not verify");
  }
  return ok_status();
}

}  // namespace mv
