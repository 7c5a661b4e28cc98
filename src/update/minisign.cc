/*
 * Reads minisign public keys and checks `.minisig` text against downloaded data. Both readers
 * split their text with `lines_of`, check the line count and prefixes, then check the decoded
 * sizes. A key is 2 tag bytes, an 8-byte key id and a 32-byte Ed25519 key. A signature line is 2
 * tag bytes, the 8-byte id and a 64-byte signature. Verification runs in order: algorithm, key id,
 * the signature over the data (or its BLAKE2b-512 hash), then the global signature binding the
 * trusted comment, so the first failing step names the error.
 */
#include "update/minisign.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/signature.h"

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

Result<MinisignKey> parse_minisign_key_file(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  // A trailing line end is accepted, but an extra blank line is not: "x\nY\n\n" yields three lines
  // and is rejected.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return error("not a minisign key");
  auto raw = platform::decode_base64(lines[1]);
  // 42 bytes is the "Ed" tag (2), the key id (8) and the public key (32), copied from offsets 2
  // and 10.
  if (!raw.ok() || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return error("not a minisign Ed25519 key");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignKey> parse_minisign_key_base64(std::string_view base64) {
  MV_ASSIGN_OR_RETURN(std::string file, platform::decode_base64(base64));
  return parse_minisign_key_file(file);
}

Status verify_minisign(const MinisignKey& key, std::string_view signature_file,
                       std::span<const std::uint8_t> data) {
  if (!platform::signature_library_ready()) return error("the signature library cannot start");
  std::vector<std::string_view> lines = lines_of(signature_file);
  // Four lines: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return error("it is not in the minisign format");
  }
  auto sig = platform::decode_base64(lines[1]);
  auto global = platform::decode_base64(lines[3]);
  if (!sig.ok() || sig->size() != 74 || !global.ok() || global->size() != 64) {
    return error("it is not in the minisign format");
  }
  const auto* s = reinterpret_cast<const unsigned char*>(sig->data());
  // "ED" means the signature covers the BLAKE2b-512 hash of the data; any tag other than "ED" or
  // "Ed" is refused.
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return error("its algorithm is not supported");
  // Compared before any signature check, so a file from another key gets its own reason.
  if (std::memcmp(s + 2, key.key_id.data(), 8) != 0) return error("it was made with another key");

  std::span<const std::uint8_t, 64> signature(s + 10, 64);
  const bool verified = prehashed
                            ? platform::ed25519_signature_holds(key.public_key, signature,
                                                                platform::blake2b_512(data))
                            : platform::ed25519_signature_holds(key.public_key, signature, data);
  if (!verified) return error("it does not match the downloaded package");

  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment text after its
  // prefix. This ties the comment to this signature.
  std::string bound(sig->data() + 10, 64);
  bound.append(comment);
  std::span<const std::uint8_t, 64> global_signature(
      reinterpret_cast<const std::uint8_t*>(global->data()), 64);
  if (!platform::ed25519_signature_holds(
          key.public_key, global_signature,
          std::span(reinterpret_cast<const std::uint8_t*>(bound.data()), bound.size()))) {
    return error("its trusted comment does not verify");
  }
  return ok_status();
}

}  // namespace mv
