#include "http/url_parser.h"

#include <array>
#include <utility>

#include "base/ascii.h"
#include "http/url_host.h"

namespace mv {

namespace {

struct Special {
  std::string_view scheme;
  std::optional<uint16_t> default_port;
};
constexpr std::array<Special, 5> kSpecial = {{
    {"ftp", 21},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The userinfo percent-encode set, applied to each byte of the UTF-8 text.
bool in_userinfo_set(unsigned char c) {
  if (c <= 0x1f || c > 0x7e) return true;
  switch (c) {
    case '"':
    case '`':
    case '{':
    case '}':
    case ';':
    case '=':
      return true;
    default:
      // The rest of the set is exactly the forbidden host code points.
      return forbidden_host_code_point(c);
  }
}

void append_encoded(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  if (!in_userinfo_set(byte)) {
    out += c;
    return;
  }
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

bool ends_authority(char c) { return c == '/' || c == '?' || c == '#' || c == '\\'; }

}  // namespace

std::optional<ParsedUrl> parse_special_url(std::string_view input) {
  ParsedUrl url;

  // Scheme: an ASCII letter, then letters, digits, "+", "-", "." up to ":".
  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  std::size_t p = 0;
  for (; p < input.size() && input[p] != ':'; ++p) {
    const char c = input[p];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
    url.scheme += static_cast<char>(is_ascii_alpha(c) ? c | 0x20 : c);
  }
  if (p == input.size()) return std::nullopt;
  ++p;
  const Special* special = nullptr;
  for (const Special& s : kSpecial)
    if (s.scheme == url.scheme) special = &s;
  if (special == nullptr) return std::nullopt;

  // Without a base URL any run of "/" and "\" (none included) leads to the authority.
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;

  // The authority ends at the first "/", "?", "#" or "\"; its last "@" ends
  // the user information, which the first ":" splits into name and password.
  std::size_t end = p;
  while (end < input.size() && !ends_authority(input[end])) ++end;
  std::string_view authority = input.substr(p, end - p);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    bool password_seen = false;
    for (std::size_t i = 0; i < at; ++i) {
      const char c = authority[i];
      if (c == '@') {
        (password_seen ? url.password : url.username) += "%40";
        continue;
      }
      if (c == ':' && !password_seen) {
        password_seen = true;
        continue;
      }
      append_encoded(password_seen ? url.password : url.username, c);
    }
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  // Host up to a ":" outside brackets, then the port.
  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = authority[i];
    if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
  }
  std::string_view host = authority.substr(0, colon);
  if (host.empty()) return std::nullopt;
  std::optional<std::string> parsed_host = parse_special_host(host);
  if (!parsed_host) return std::nullopt;
  url.host = std::move(*parsed_host);

  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    uint32_t port = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (!digits.empty() && port != special->default_port) url.port = static_cast<uint16_t>(port);
  }
  return url;
}

}  // namespace mv
