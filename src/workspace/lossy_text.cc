#include "workspace/lossy_text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace mv {

namespace {

std::vector<UChar32> decode(std::string_view text) {
  std::vector<UChar32> out;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

std::string encode(const std::vector<UChar32>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, cps[i]);  // every value is a scalar value, at most 4 bytes
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  std::vector<UChar32> cps = decode(bytes);
  return encode(cps, 0, cps.size());
}

std::string path_text(const std::filesystem::path& path) { return lossy_text(path.native()); }

std::string first_scalars(std::string_view bytes, std::size_t n) {
  std::vector<UChar32> cps = decode(bytes);
  return encode(cps, 0, std::min(n, cps.size()));
}

std::string trim_white_space(std::string_view bytes) {
  const std::string text = lossy_text(bytes);
  return std::string(*trimmed_utf8(text));  // lossy text is always valid UTF-8
}

}  // namespace mv
