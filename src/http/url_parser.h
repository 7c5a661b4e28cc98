// The URL Standard's parser for absolute URLs of the special schemes http,
// https, ws, wss and ftp, up to and including the port: the path, query and
// fragment that follow can never make a parse fail, so they are not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

struct ParsedUrl {
  std::string scheme;            // lower-case, without ":"
  std::string username;          // percent-encoded as the standard serialises it
  std::string password;          // empty when there is none
  std::string host;              // serialised
  std::optional<uint16_t> port;  // none when absent or the scheme's default
};

// None when the standard's parser fails without a base URL, and for every
// other scheme. The input must hold no ASCII tab, newline, and neither begin
// nor end with a C0 control or space: the standard strips those first.
std::optional<ParsedUrl> parse_special_url(std::string_view input);

}  // namespace mv
