// What the app:// scheme answers for one asset key: its content type and,
// for pages, the content security policy; and the scheme's handler that
// serves the asset table with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace mv {

struct AppContext;

// By extension; text types carry "; charset=utf-8".
std::string content_type_for(std::string_view key);
bool is_page_key(std::string_view key);
// The configured policy with script-src 'self' and the hash sources added.
std::string csp_header(std::string_view policy, const std::vector<std::string>& script_hashes);

// Finishes one request of the local scheme from the context's asset table;
// "Not found" for any other address or key. On the engine thread.
void answer_asset_request(WebKitURISchemeRequest* request, const AppContext& context);

}  // namespace mv
