/*
 * Decides whether each redirect libcurl reports is followed. check_hop refuses too many hops,
 * targets that are not http or https, and downgrades from https to http. Otherwise it returns a
 * Hop, which drop_for_hop then applies to the outgoing header lines. Origins are compared through
 * libcurl's own URL parser.
 */
#include "http/redirects.h"

#include <curl/curl.h>

#include <cctype>

#include "http/header_lines.h"

namespace mv::http_detail {

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<Origin> origin_of(const char* url) {
  CURLU* parsed = curl_url();
  if (!parsed) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = Origin{scheme, host, port};
      for (char& ch : out->scheme)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return out;
}

Result<Hop> check_hop(long status, const char* current, const char* target, long followed,
                      bool is_post) {
  // The limit is checked before the addresses, so a hop that is both over the limit and a
  // downgrade reports the limit.
  if (followed >= kMaxRedirects)
    return error("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
  auto from = current ? origin_of(current) : std::nullopt;
  auto to = origin_of(target);
  if (!from || !to || (to->scheme != "http" && to->scheme != "https"))
    return error("redirected to an address that is not http or https");
  // What was sent over TLS, cookie and body alike, never goes on in the clear.
  if (from->scheme == "https" && to->scheme != "https")
    return error("refused a redirect from https to http");
  // Only 307 and 308 keep a POST as a POST with its body; on 301, 302 and 303 it becomes a GET.
  return Hop{*from == *to, is_post && status != 307 && status != 308};
}

void drop_for_hop(std::vector<std::string>& header_lines, const Hop& hop) {
  std::erase_if(header_lines, [&](const std::string& h) {
    // The session goes only where it was sent, as libcurl does for its own follows.
    if (!hop.same_origin && is_header(h, "Cookie")) return true;
    return hop.to_get && (is_header(h, "Content-Type") || is_header(h, "Content-Length"));
  });
}

}  // namespace mv::http_detail
