// The page files embedded in the program, Brotli-compressed, with the script
// hashes the shell adds to the content security policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct AssetEntry {
  std::string_view key;                      // "/" + path relative to the page folder
  std::span<const std::uint8_t> compressed;  // one Brotli stream
  std::size_t size;                          // bytes when decompressed
};

struct PageScriptHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;  // "'sha256-…'" of each inline script
};

class AssetTable {
 public:
  AssetTable() = default;
  // entries sorted by key, script_hashes sorted by text; owner keeps the
  // viewed bytes alive when they are not static data.
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
             std::span<const PageScriptHashes> pages, std::shared_ptr<const void> owner = nullptr);

  // The decompressed bytes, decompressed anew on every call; none for an unknown key.
  std::optional<std::string> get(std::string_view key) const;
  // Every script file's hash, then the page's inline-script hashes.
  std::vector<std::string> csp_hashes(std::string_view page_key) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const PageScriptHashes> pages_;
  std::shared_ptr<const void> owner_;
};

// The table built from ui/ when the program was built.
AssetTable embedded_asset_table();

}  // namespace mv
