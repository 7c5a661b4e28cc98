// Service and page text that reaches the sign-in and identifier rules: no
// input may crash them, and what they let through must stay inside what a
// URL path, query or Cookie header can carry unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/identifier_rules.h"
#include "app/service_paths.h"
#include "app/session_cookie.h"
#include "app/sign_in_token.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool all_of(std::string_view text, bool (*pred)(unsigned char)) {
  for (char ch : text)
    if (!pred(static_cast<unsigned char>(ch))) return false;
  return true;
}

bool hex(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}
bool word(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}
bool path_safe(unsigned char b) { return word(b) || b == '-' || b == '/' || b == '%'; }
bool query_safe(unsigned char b) { return word(b) || b == '-' || b == '.' || b == '~' || b == '%'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto token = mv::find_sign_in_token(text)) {
    require(token->size() >= 16 && all_of(*token, hex));
    require(text.find(*token) != std::string_view::npos);
  }

  // Split on NUL into several Set-Cookie values.
  std::vector<std::string> values;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\0') {
      values.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (auto sid = mv::find_session_cookie(values)) require(!sid->empty() && all_of(*sid, word));

  if (mv::is_approval_id(text)) require(all_of(mv::decide_path(text, true), path_safe));
  require(all_of(mv::percent_encode_query_value(text), query_safe));
  if (mv::is_poll_id(text))
    require(all_of(text, [](unsigned char b) { return word(b) || b == '-'; }));
  if (mv::is_uuid_like_id(text))
    require(all_of(text, [](unsigned char b) { return hex(b) || b == '-'; }));
  return 0;
}
