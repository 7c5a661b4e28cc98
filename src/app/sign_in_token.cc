#include "app/sign_in_token.h"

#include <re2/re2.h>

namespace mv {

std::optional<std::string> find_sign_in_token(std::string_view link) {
  // Latin-1: the pattern is pure ASCII, so the text is matched byte by byte
  // whatever its encoding.
  static const RE2 pattern("(?:token=)?([0-9a-fA-F]{16,})", RE2::Latin1);
  std::string token;
  if (!RE2::PartialMatch(link, pattern, &token)) return std::nullopt;
  return token;
}

}  // namespace mv
