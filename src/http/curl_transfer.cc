#include "http/curl_transfer.h"

#include <algorithm>
#include <cstdio>

#include "http/redirects.h"
#include "http/url_checks.h"
#include "platform/event_poller.h"

namespace mv::http_detail {

namespace {

// Service answers are small JSON documents; a body beyond this is treated as
// unreadable so a runaway or hostile answer cannot exhaust memory, even with
// several of them in flight.
constexpr size_t kMaxBodyBytes = size_t{64} << 20;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kTcpKeepAliveSeconds = 15;
constexpr char kAcceptHeader[] = "Accept: */*";
constexpr char kNoExpectHeader[] = "Expect:";  // no 100-continue round trip

// libcurl calls these from C: nothing may be thrown through it, so a failed
// allocation ends the transfer instead.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  try {
    // Returning short ends the transfer with CURLE_WRITE_ERROR; the head counts.
    if (t->wants_body && !t->wants_body(t->head.status)) return 0;
    if (t->response.body.size() + len > kMaxBodyBytes) return 0;
    t->response.body.append(data, len);
  } catch (...) {
    return 0;
  }
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    http_detail::read_head_line(std::string_view(data, size * n), t->head, t->response.set_cookies);
  } catch (...) {
    return 0;
  }
  return size * n;
}

// What every request of this client sets alike, once per handle.
void configure(Transfer& t, const TransferSetup& setup) {
  CURL* e = t.easy.get();
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A transfer that ends during its name lookup leaves the lookup's thread
  // to finish alone instead of waiting for it on whichever thread drives
  // the handle (a caller's, the loop's, the one quitting): getaddrinfo
  // cannot be cancelled, and the thread ends and frees its share once the
  // lookup returns, within the resolver's own timeout and attempts.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kTcpKeepAliveSeconds);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kTcpKeepAliveSeconds);

  // The embedded roots only; the system folder and file are never consulted.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, use_roots);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, setup.store.get());
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_NOPROXY,
                   setup.options.proxies.no_proxy ? setup.options.proxies.no_proxy->c_str() : "");

  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  t.configured = true;
}

// Whether lines are what the request's headers would make them.
bool same_header_lines(const std::vector<std::string>& lines,
                       const std::vector<std::string>& request) {
  const size_t n = request.size();
  return lines.size() == n + 2 && std::equal(request.begin(), request.end(), lines.begin()) &&
         lines[n] == kAcceptHeader && lines[n + 1] == kNoExpectHeader;
}

Status set_headers(Transfer& t) {
  HeaderList list;
  for (const std::string& h : t.header_lines) {
    curl_slist* grown = curl_slist_append(list.get(), h.c_str());
    if (!grown) {
      // The handle keeps its old list: the lines must no longer claim the new ones, or
      // a later request with these lines would go out with the old headers.
      t.header_lines.clear();
      return error(kOutOfMemory);
    }
    (void)list.release();
    list.reset(grown);
  }
  curl_easy_setopt(t.easy.get(), CURLOPT_HTTPHEADER, list.get());
  t.headers = std::move(list);
  return ok_status();
}

}  // namespace

Status prepare(Transfer& t, HttpRequest& request, const TransferSetup& setup) {
  for (const std::string& h : request.headers)
    if (holds_control_byte(h)) return error("header value holds a control character");
  if (request.url.find('\0') != std::string::npos) return error("URL holds a NUL byte");
  MV_TRY(check_absolute_url(request.url));
  t.wants_body = std::move(request.wants_body);
  if (!t.configured) configure(t, setup);
  CURL* e = t.easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  const std::chrono::milliseconds limit =
      request.total_timeout.value_or(setup.options.total_timeout);
  const std::string& agent = request.user_agent ? *request.user_agent : setup.options.user_agent;
  if (agent != t.user_agent) {
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    t.user_agent = agent;
  }
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  t.limit = limit;

  // Proxies from the snapshot taken at creation, so later changes of the
  // environment never reach this process's requests.
  const std::optional<std::string>& scheme_proxy = starts_with_nocase(request.url, "https:")
                                                       ? setup.options.proxies.https
                                                       : setup.options.proxies.http;
  const std::optional<std::string>& proxy = scheme_proxy ? scheme_proxy : setup.options.proxies.all;
  if (t.proxy != &proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    if (proxy && starts_with_nocase(*proxy, "https:")) {
      // A TLS proxy is rare; libcurl copies this blob per handle.
      curl_blob blob{const_cast<char*>(setup.roots.data()), setup.roots.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    } else {
      curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, nullptr);
    }
    t.proxy = &proxy;
  }

  t.deadline = std::chrono::steady_clock::now() + limit;
  if (!same_header_lines(t.header_lines, request.headers)) {
    t.header_lines = std::move(request.headers);
    t.header_lines.emplace_back(kAcceptHeader);
    t.header_lines.emplace_back(kNoExpectHeader);
    MV_TRY(set_headers(t));
  }

  t.is_post = request.method == "POST";
  if (t.is_post) {
    t.body = request.body ? std::move(*request.body) : std::string();
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  return ok_status();
}

Result<Next> next_hop(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (!http_detail::is_redirect_status(status)) return Next::Done;
  char* target = nullptr;
  curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &target);
  if (!target) return Next::Done;  // no usable Location: the 3xx is the answer
  char* current = nullptr;
  curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &current);
  MV_ASSIGN_OR_RETURN(const http_detail::Hop hop,
                      http_detail::check_hop(status, current, target, t.redirects, t.is_post));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      t.deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return error("the time limit passed while following redirects");

  http_detail::drop_for_hop(t.header_lines, hop);
  ++t.redirects;
  std::string url(target);  // owned by the handle until the next setopt
  curl_easy_setopt(t.easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  if (hop.to_get) {
    curl_easy_setopt(t.easy.get(), CURLOPT_HTTPGET, 1L);
    t.is_post = false;
  }
  MV_TRY(set_headers(t));
  t.response.body.clear();
  t.response.set_cookies.clear();
  t.head.done = false;
  t.head.status = 0;
  return Next::Follow;
}

Result<HttpResponse> outcome(Transfer& t, CURLcode rc) {
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) {
    t.response.status = status;
    return std::move(t.response);
  }
  // The head of the final answer arrived and only its body failed (reset,
  // time-out while reading, too large): the status still counts.
  bool followed_redirect = t.head.status >= 300 && t.head.status < 400 && t.head.has_location;
  if (rc != CURLE_TOO_MANY_REDIRECTS && t.head.done && !followed_redirect && status > 0) {
    t.response.status = status;
    t.response.body.clear();
    t.response.body_complete = false;
    return std::move(t.response);
  }
  // Out of descriptors, curl only says it could not connect (its own errno
  // is not kept for a failed socket()): a probe names the cause.
  if (rc == CURLE_COULDNT_CONNECT && platform::out_of_descriptors())
    return error(kTooManyConnections);
  std::string text = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(rc);
  return error(std::move(text));
}

void describe_time_out(Transfer& t, std::chrono::steady_clock::time_point now) {
  CURL* e = t.easy.get();
  curl_off_t looked_up = 0, sent = 0, received = 0, size = -1;
  curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &looked_up);
  curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &sent);
  curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  const auto limit = static_cast<long long>(t.limit.count());
  const auto took = static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - (t.deadline - t.limit)).count());
  char* out = t.error_buffer;
  if (sent > 0 && size >= 0)
    std::snprintf(out, CURL_ERROR_SIZE,
                  "Operation timed out after %lld milliseconds with %lld out of %lld bytes "
                  "received",
                  took, static_cast<long long>(received), static_cast<long long>(size));
  else if (sent > 0)
    std::snprintf(out, CURL_ERROR_SIZE,
                  "Operation timed out after %lld milliseconds with %lld bytes received", took,
                  static_cast<long long>(received));
  else if (looked_up == 0)
    std::snprintf(out, CURL_ERROR_SIZE, "Resolving timed out after %lld milliseconds", limit);
  else
    std::snprintf(out, CURL_ERROR_SIZE, "Connection timed out after %lld milliseconds", limit);
}

}  // namespace mv::http_detail
