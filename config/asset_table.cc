/*
 * Looks up embedded page files by key and Brotli-decompresses each one anew on every call. It
 * lists a page's policy hashes as every script-file hash followed by that page's inline-script
 * hashes. The spans only view bytes that owner_ or static data keeps alive.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace mv {

AssetTable::AssetTable(std::span<const AssetEntry> entries,
                       std::span<const std::string_view> script_hashes,
                       std::span<const PageScriptHashes> pages, std::shared_ptr<const void> owner)
    : entries_(entries), script_hashes_(script_hashes), pages_(pages), owner_(std::move(owner)) {}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  // Binary search, so entries_ must be sorted by key.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  // Sizing the buffer to the recorded size makes a stream that decodes longer fail for lack of
  // room.
  std::string out(it->size, '\0');
  size_t out_size = out.size();
  // The recorded size bounds the output: a stream that decodes to anything
  // else is corrupt and serves nothing.
  if (BrotliDecoderDecompress(it->compressed.size(), it->compressed.data(), &out_size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != it->size) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view page_key) const {
  std::vector<std::string> out(script_hashes_.begin(), script_hashes_.end());
  for (const auto& page : pages_) {
    // A page key listed twice appends both lists, and an unknown key adds nothing.
    if (page.page_key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

}  // namespace mv
