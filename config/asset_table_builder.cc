#include "config/asset_table_builder.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>

#include "config/generated_source.h"

namespace mv {

namespace {

namespace fs = std::filesystem;

// Quality 11 costs build time only; the window is fixed at 22 bits so the
// decoder never needs more than 4 MiB of history.
constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindowBits = 22;

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return error("cannot read " + path.string());
  return bytes;
}

Result<std::string> compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);  // the bound is 0 only for inputs too large to bound
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return error("Brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

bool starts_with_nocase(std::string_view s, size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) != word[i]) return false;
  }
  return true;
}

size_t find_nocase(std::string_view s, size_t from, std::string_view word) {
  for (size_t i = from; i + word.size() <= s.size(); ++i) {
    if (starts_with_nocase(s, i, word)) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Script text ends only at an end tag the parser accepts: "</script" then a
// blank, "/" or ">"; "</scripts>" inside a string is still script text.
size_t end_of_script_text(std::string_view html, size_t from) {
  for (size_t at = find_nocase(html, from, "</script"); at != std::string_view::npos;
       at = find_nocase(html, at + 1, "</script")) {
    size_t next = at + 8;
    if (next == html.size() || is_space(html[next]) || html[next] == '/' || html[next] == '>')
      return at;
  }
  return html.size();
}

// Reads the attributes of a start tag from pos (just after its name) up to
// its '>'; returns the position after '>' and whether a src attribute exists.
std::pair<size_t, bool> scan_start_tag(std::string_view html, size_t pos) {
  bool has_src = false;
  while (pos < html.size()) {
    char c = html[pos];
    if (c == '>') return {pos + 1, has_src};
    if (is_space(c) || c == '/') {
      ++pos;
      continue;
    }
    size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/') {
      ++pos;
    }
    std::string name(html.substr(name_start, pos - name_start));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        char quote = html[pos];
        size_t close = html.find(quote, pos + 1);
        pos = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return {html.size(), has_src};
}

// The HTML parser turns CR LF and a lone CR into LF before the engine hashes a
// script's text: a page saved with Windows line ends must hash the same.
std::string parsed_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.compare(pos, 4, "<!--") == 0) {
      size_t close = html.find("-->", pos + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    size_t after = pos + 7;
    if (!starts_with_nocase(html, pos, "<script") || after > html.size() ||
        (after < html.size() && !is_space(html[after]) && html[after] != '>' &&
         html[after] != '/')) {
      ++pos;
      continue;
    }
    auto [body, has_src] = scan_start_tag(html, after);
    size_t end = end_of_script_text(html, body);
    if (!has_src) out.push_back(html.substr(body, end - body));
    pos = end;
  }
  return out;
}

Result<BuiltAssetTable> build_asset_table(const std::filesystem::path& dir) {
  BuiltAssetTable table;
  std::error_code ec;
  // A wrong or missing folder must fail the build, not ship a program without its page.
  if (!fs::is_directory(dir, ec)) return error("no page folder at " + dir.string());
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) return error("cannot walk " + dir.string() + ": " + ec.message());
  for (const auto& path : files) {
    MV_ASSIGN_OR_RETURN(std::string bytes, read_file(path));
    BuiltAsset asset;
    asset.key = "/" + path.lexically_relative(dir).generic_string();
    asset.size = bytes.size();
    MV_ASSIGN_OR_RETURN(asset.compressed, compress(bytes));
    if (asset.key.ends_with(".js")) table.script_hashes.push_back(sha256_source(bytes));
    if (asset.key.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (auto script : inline_scripts(bytes)) {
        hashes.push_back(sha256_source(parsed_newlines(script)));
      }
      table.page_hashes.emplace_back(asset.key, std::move(hashes));
    }
    table.assets.push_back(std::move(asset));
  }
  std::sort(table.assets.begin(), table.assets.end(),
            [](const BuiltAsset& a, const BuiltAsset& b) { return a.key < b.key; });
  std::sort(table.script_hashes.begin(), table.script_hashes.end());
  std::sort(table.page_hashes.begin(), table.page_hashes.end());
  return table;
}

std::string emit_asset_table_source(const BuiltAssetTable& table, std::string_view function_name) {
  std::ostringstream out;
  out << "// Generated by embed_file; do not edit.\n"
      << "#include <cstdint>\n#include <string_view>\n\n#include \"config/asset_table.h\"\n\n"
      << "namespace {\n\n";
  for (size_t i = 0; i < table.assets.size(); ++i) {
    out << "// " << table.assets[i].key << "\nconst char kAsset" << i << "[] =\n    ";
    out << cpp_string_literal(table.assets[i].compressed);
    out << ";\n";
  }
  out << "\nconst std::string_view kScriptHashes[] = {\n";
  for (const auto& h : table.script_hashes) {
    out << "    ";
    out << cpp_string_literal(h);
    out << ",\n";
  }
  out << "    \"\"};\n";
  for (size_t i = 0; i < table.page_hashes.size(); ++i) {
    out << "const std::string_view kPageHashes" << i << "[] = {\n";
    for (const auto& h : table.page_hashes[i].second) {
      out << "    ";
      out << cpp_string_literal(h);
      out << ",\n";
    }
    out << "    \"\"};\n";
  }
  out << "\nconst std::uint8_t* bytes(const char* p) { return reinterpret_cast<const "
         "std::uint8_t*>(p); "
         "}\n\n}  // namespace\n\nnamespace mv {\n\nAssetTable "
      << function_name << "() {\n  static const AssetEntry kEntries[] = {\n";
  for (size_t i = 0; i < table.assets.size(); ++i) {
    out << "      {";
    out << cpp_string_literal(table.assets[i].key);
    out << ", {bytes(kAsset" << i << "), sizeof(kAsset" << i << ") - 1}, " << table.assets[i].size
        << "u},\n";
  }
  out << "      {\"\", {}, 0}};\n  static const PageScriptHashes kPages[] = {\n";
  for (size_t i = 0; i < table.page_hashes.size(); ++i) {
    out << "      {";
    out << cpp_string_literal(table.page_hashes[i].first);
    out << ", {kPageHashes" << i << ", " << table.page_hashes[i].second.size() << "}},\n";
  }
  // Each array ends in a placeholder so none is ever empty; the spans leave it out.
  out << "      {\"\", {}}};\n  return AssetTable({kEntries, " << table.assets.size()
      << "}, {kScriptHashes, " << table.script_hashes.size() << "}, {kPages, "
      << table.page_hashes.size() << "});\n}\n\n}  // namespace mv\n";
  return out.str();
}

AssetTable to_asset_table(BuiltAssetTable table) {
  struct Owned {
    BuiltAssetTable table;
    std::vector<AssetEntry> entries;
    std::vector<std::string_view> script_hashes;
    std::vector<std::vector<std::string_view>> page_lists;
    std::vector<PageScriptHashes> pages;
  };
  auto owned = std::make_shared<Owned>();
  owned->table = std::move(table);
  for (const auto& a : owned->table.assets) {
    owned->entries.push_back(
        {a.key,
         {reinterpret_cast<const std::uint8_t*>(a.compressed.data()), a.compressed.size()},
         a.size});
  }
  for (const auto& h : owned->table.script_hashes) owned->script_hashes.push_back(h);
  for (const auto& [key, hashes] : owned->table.page_hashes) {
    owned->page_lists.emplace_back(hashes.begin(), hashes.end());
  }
  for (size_t i = 0; i < owned->page_lists.size(); ++i) {
    owned->pages.push_back({owned->table.page_hashes[i].first, owned->page_lists[i]});
  }
  return AssetTable(owned->entries, owned->script_hashes, owned->pages, owned);
}

}  // namespace mv
