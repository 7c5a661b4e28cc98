/*
 * Serves the app scheme: answer_asset_request takes the path of an own-origin address as the asset
 * key, looks it up in the context's table, and finishes the request with the body or a 404 text.
 * The content type follows the key's extension, and page keys also get a content security policy
 * built from the configured one plus that page's script hashes. The body string is moved into heap
 * storage that GBytes frees, reaching WebKit through a memory stream.
 */
#include "shell/asset_response.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/app_config.h"
#include "platform/gobject_ref.h"
#include "platform/owned_ref.h"
#include "shell/app_uri.h"

namespace mv {

std::string content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html; charset=utf-8";
  if (key.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (key.ends_with(".css")) return "text/css; charset=utf-8";
  if (key.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

bool is_page_key(std::string_view key) { return key.ends_with(".html"); }

std::string csp_header(std::string_view policy, const std::vector<std::string>& script_hashes) {
  std::string out(policy);
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  out += "; script-src 'self'";
  for (const auto& h : script_hashes) {
    out += ' ';
    out += h;
  }
  return out;
}

void answer_asset_request(WebKitURISchemeRequest* request, const AppContext& context) {
  std::optional<std::string> key;
  if (UriRef uri = parse_uri(webkit_uri_scheme_request_get_uri(request))) {
    if (is_app_origin(uri.get())) key = g_uri_get_path(uri.get());
  }
  std::optional<std::string> body = key ? context.assets.get(*key) : std::nullopt;
  // An address outside the app origin leaves the key empty and so gets 404 just like a missing
  // asset.
  int status = body ? 200 : 404;
  std::string type = body ? content_type_for(*key) : "text/plain; charset=utf-8";
  std::string csp;
  if (body && is_page_key(*key))
    csp = csp_header(context.config->csp, context.assets.csp_hashes(*key));
  // The bytes own the text, so the page is never copied again.
  auto text = std::make_unique<std::string>(body ? std::move(*body) : std::string("Not found"));
  gsize size = text->size();
  const char* data = text->data();
  // The free function rebuilds a unique_ptr around the string, deleting it when the last reference
  // to the bytes goes.
  platform::Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      text.release()));
  auto stream =
      platform::GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = platform::GObjectRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  // WebKit wants the bare MIME type here; the charset rides in the header.
  std::string mime = type.substr(0, type.find(';'));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  platform::Owned<SoupMessageHeaders, soup_message_headers_unref> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Content-Type", type.c_str());
  if (!csp.empty())
    soup_message_headers_append(headers.get(), "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers.get(), "X-Content-Type-Options", "nosniff");
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace mv
