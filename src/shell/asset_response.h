// What the app:// scheme answers for one asset key: its content type and,
// for pages, the content security policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv {

// By extension; text types carry "; charset=utf-8".
std::string content_type_for(std::string_view key);
bool is_page_key(std::string_view key);
// The configured policy with script-src 'self' and the hash sources added.
std::string csp_header(std::string_view policy, const std::vector<std::string>& script_hashes);

}  // namespace mv
