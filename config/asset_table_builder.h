// The build step's work: every file of the page folder Brotli-compressed,
// the hash sources of its scripts, and the C++ source that embeds them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "config/asset_table.h"

namespace mv {

struct BuiltAsset {
  std::string key;
  std::string compressed;
  std::size_t size = 0;
};

struct BuiltAssetTable {
  std::vector<BuiltAsset> assets;                                             // sorted by key
  std::vector<std::string> script_hashes;                                     // sorted by text
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;  // by page key
};

// Walks dir recursively; fails when dir is no folder.
Result<BuiltAssetTable> build_asset_table(const std::filesystem::path& dir);

// "'sha256-" + padded standard Base64 of SHA-256(bytes) + "'".
std::string sha256_source(std::string_view bytes);

// The text of every script element without a src attribute, in document order.
std::vector<std::string_view> inline_scripts(std::string_view html);

// A .cc file defining `mv::AssetTable <function_name>()` over constant data.
std::string emit_asset_table_source(const BuiltAssetTable& table, std::string_view function_name);

// The same table served straight from memory (tests, tools).
AssetTable to_asset_table(BuiltAssetTable table);

}  // namespace mv
