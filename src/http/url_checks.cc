/*
 * Checks a request must pass before libcurl sees it: no control bytes in values, and an address
 * that names its scheme.
 */
#include "http/url_checks.h"

#include <curl/curl.h>

#include <algorithm>

namespace mv::http_detail {

bool holds_control_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

Status check_absolute_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return error("could not parse the address");
  // No CURLU_DEFAULT_SCHEME flag is passed, so an address without a scheme fails here with
  // libcurl's own message.
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return error(curl_url_strerror(rc));
  return ok_status();
}

}  // namespace mv::http_detail
