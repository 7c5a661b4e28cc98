#include "workspace/ascii_match.h"

#include <cstdint>
#include <cstring>

namespace mv {
namespace {

// Sixteen bytes at a time: the compiler maps these onto the CPU's vector registers.
using Bytes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kWidth = sizeof(Bytes);

Bytes load(const char* at) {
  Bytes block;
  std::memcpy(&block, at, kWidth);
  return block;
}

Bytes splat(std::uint8_t byte) {
  Bytes all;
  for (std::size_t i = 0; i < kWidth; ++i) all[i] = byte;
  return all;
}

// One byte of the query: a letter matches either case, anything else only itself.
struct Folded {
  std::uint8_t byte, fold;
  explicit Folded(char lower)
      : byte(static_cast<std::uint8_t>(lower)), fold(lower >= 'a' && lower <= 'z' ? 0x20 : 0) {}
  bool matches(char c) const { return (static_cast<std::uint8_t>(c) | fold) == byte; }
};

bool matches_at(std::string_view text, std::size_t at, std::string_view lower_query) {
  for (std::size_t i = 0; i < lower_query.size(); ++i)
    if (!Folded(lower_query[i]).matches(text[at + i])) return false;
  return true;
}

}  // namespace

bool is_ascii(std::string_view text) {
  Bytes seen = splat(0);
  std::size_t i = 0;
  for (; i + kWidth <= text.size(); i += kWidth) seen |= load(text.data() + i);
  std::uint8_t rest = 0;
  for (; i < text.size(); ++i) rest |= static_cast<std::uint8_t>(text[i]);
  for (std::size_t lane = 0; lane < kWidth; ++lane) rest |= seen[lane];
  return (rest & 0x80) == 0;
}

std::size_t find_ascii_ignoring_case(std::string_view text, std::size_t from,
                                     std::string_view lower_query) {
  const std::size_t n = lower_query.size();
  if (n == 0 || n > text.size() || from > text.size() - n) return std::string_view::npos;
  // Candidates are where both the query's first and last byte match: that pair is
  // rare in text, so few candidates need the full comparison.
  const Folded first(lower_query.front()), last(lower_query.back());
  const Bytes first_byte = splat(first.byte), first_fold = splat(first.fold);
  const Bytes last_byte = splat(last.byte), last_fold = splat(last.fold);
  std::size_t at = from;
  for (; at + n - 1 + kWidth <= text.size(); at += kWidth) {
    Bytes hits = ((load(text.data() + at) | first_fold) == first_byte) &
                 ((load(text.data() + at + n - 1) | last_fold) == last_byte);
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    for (int half = 0; half < 2; ++half) {
      // A matching lane is all ones: take the lowest lane, then clear it.
      for (std::uint64_t bits = halves[half]; bits != 0;) {
        std::size_t lane = static_cast<std::size_t>(__builtin_ctzll(bits)) / 8;
        if (matches_at(text, at + half * 8 + lane, lower_query)) return at + half * 8 + lane;
        bits &= ~(0xFFull << (lane * 8));
      }
    }
  }
  for (; at + n <= text.size(); ++at)
    if (matches_at(text, at, lower_query)) return at;
  return std::string_view::npos;
}

}  // namespace mv
