#include "workspace/file_review.h"

#include <openssl/evp.h>

#include <array>

#include "platform/file_info.h"
#include "platform/unique_fd.h"
#include "workspace/path_rules.h"
#include "workspace/text_case.h"
#include "workspace/workspace_open.h"

namespace mv {

Json to_json(const FileReview& review) {
  return Json{{"content", review.content}, {"hash", review.hash}, {"path", review.path}};
}

Result<std::string> read_limited_file(FileRef fd, std::optional<std::uint64_t> size_hint) {
  // One byte past the limit tells an oversized file from one of exactly 64 KiB.
  Result<std::string> bytes = platform::read_at_most(fd, kMaxFileBytes + 1, size_hint);
  if (!bytes.ok()) return error("Cannot read workspace file");
  if (bytes->size() > kMaxFileBytes) return error(kFileTooLarge);
  return std::move(*bytes);
}

std::string sha256_hex(std::string_view bytes) {
  // OpenSSL's digest uses the CPU's SHA instructions; it is linked through libcurl anyway.
  // Fetched once: EVP_sha256() makes every digest look its implementation up again.
  static const EVP_MD* const kSha256 = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, kSha256, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(length * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return hex;
}

Result<FileReview> inspect_workspace_file(const std::filesystem::path& root,
                                          std::string_view relative) {
  // The walk of the resolution ends at the file itself; that is what is opened.
  MV_ASSIGN_OR_RETURN(ResolvedPath resolved,
                      resolve_workspace_entry(root, relative, AllowRoot::kNo));
  if (!resolved.entry.info) return FileReview{"", "absent", std::string(relative)};
  MV_ASSIGN_OR_RETURN(std::string bytes, read_checked_file(root, resolved.entry));
  if (!is_valid_utf8(bytes)) return error("File is not UTF-8 text");
  std::string hash = sha256_hex(bytes);
  return FileReview{std::move(bytes), std::move(hash), std::string(relative)};
}

Result<std::string> read_checked_file(const std::filesystem::path& root,
                                      const WorkspaceEntry& entry) {
  MV_ASSIGN_OR_RETURN(UniqueFd file, open_checked_file(root, entry, FileAccess::kRead));
  return read_limited_file(file, entry.info ? std::optional(entry.info->size) : std::nullopt);
}  // closed before the content is examined

Result<FileReview> read_workspace_file(const std::filesystem::path& root,
                                       std::string_view relative) {
  MV_ASSIGN_OR_RETURN(FileReview review, inspect_workspace_file(root, relative));
  if (review.hash == "absent") return error("File not found");
  return review;
}

}  // namespace mv
