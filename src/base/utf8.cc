#include "base/utf8.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

namespace mv {
namespace {

// Folding the lanes together costs more than the loads: the bytes are or-ed into one
// block before its lanes are looked at once. Sixteen bytes a block, the width every
// x86-64 has: a wider one is kept in memory where the CPU lacks it.
template <std::int32_t kBytes>
bool is_ascii(const std::uint8_t* at) {
  using Block = std::uint64_t __attribute__((vector_size(16)));
  static_assert(kBytes % sizeof(Block) == 0);
  Block seen{};
  for (std::int32_t i = 0; i < kBytes; i += static_cast<std::int32_t>(sizeof(Block))) {
    Block block;
    std::memcpy(&block, at + i, sizeof block);
    seen |= block;
  }
  return ((seen[0] | seen[1]) & 0x8080808080808080ull) == 0;
}

constexpr std::int32_t kAsciiRun = 256;

// Each well-formed sequence is copied as it stands: U8_NEXT takes only the
// shortest form of a scalar value, so copying equals re-encoding.
std::string lossy_prefix(std::string_view bytes, std::size_t scalars) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(std::min(bytes.size(), scalars));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length && scalars > 0; --scalars) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) {
      out += kReplacement;
    } else {
      out.append(bytes.data() + at, static_cast<std::size_t>(i - at));
    }
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    // Runs of ASCII, the common case in source files, are passed 256 bytes at a time
    // (vector registers where the CPU has them).
    if (length - i >= kAsciiRun && is_ascii<kAsciiRun>(bytes + i)) {
      i += kAsciiRun;
      continue;
    }
    // A run with other bytes is taken 32 bytes, then eight, then a sequence at a time,
    // to its end, so that mixed text does not try the long run at every step.
    const std::int32_t run_end = length - i > kAsciiRun ? i + kAsciiRun : length;
    while (i < run_end) {
      if (length - i >= 32 && is_ascii<32>(bytes + i)) {
        i += 32;
        continue;
      }
      if (std::uint64_t word; length - i >= 8 && (std::memcpy(&word, bytes + i, 8), true) &&
                              (word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      if (c < 0) return false;
    }
  }
  return true;
}

std::optional<std::string_view> trimmed_utf8(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t first = -1, end = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    if (!u_isUWhiteSpace(c)) {
      if (first < 0) first = at;
      end = i;
    }
  }
  if (first < 0) return std::string_view();
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

std::string lossy_text(std::string_view bytes) { return lossy_prefix(bytes, bytes.size()); }

std::string path_text(const std::filesystem::path& path) { return lossy_text(path.native()); }

std::string first_scalars(std::string_view bytes, std::size_t n) { return lossy_prefix(bytes, n); }

std::string trim_white_space(std::string_view bytes) {
  const std::string text = lossy_text(bytes);
  return std::string(*trimmed_utf8(text));  // lossy text is always valid UTF-8
}

}  // namespace mv
