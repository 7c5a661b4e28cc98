// One transfer on its easy handle: the options a request sets on it, the
// callbacks that take its answer in, and what it comes to.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "http/header_lines.h"
#include "http/http_client.h"
#include "http/trust_store.h"
#include "platform/owned_ref.h"

namespace mv::http_detail {

// What a transfer that could not have the memory it needs answers.
inline constexpr char kOutOfMemory[] = "out of memory";
inline constexpr char kTooManyConnections[] =
    "too many connections are open at once (the limit on open files is reached)";

using EasyHandle = platform::Owned<CURL, curl_easy_cleanup>;
using HeaderList = platform::Owned<curl_slist, curl_slist_free_all>;

// What every transfer of one client is set up from.
struct TransferSetup {
  HttpClientOptions options;
  std::string roots;  // PEM, for a TLS proxy
  RootStore store;
};

// Kept with its easy handle once done, so a later request sets on the
// handle only what differs from the one before: the fixed options, the
// buffers and the callbacks' data stay where they are.
struct Transfer {
  HeaderList headers;
  // Redirects are followed here rather than by libcurl, which would keep the
  // body's headers when a POST turns into a GET and has no way to refuse a
  // step down from https to http before it connects.
  std::vector<std::string> header_lines;
  std::string body;  // sent from here without a copy
  bool is_post = false;
  long redirects = 0;
  std::chrono::milliseconds limit{0};
  std::chrono::steady_clock::time_point deadline;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  std::function<bool(long)> wants_body;
  ResponseHead head;
  HttpClient::DoneStaying done;
  // What the handle holds already.
  bool configured = false;
  std::string user_agent;
  const std::optional<std::string>* proxy = nullptr;
  // Last, so it goes first: it points at the headers, the body and the
  // error buffer above until then.
  EasyHandle easy;
};

// Sets t up for request (taking what it can from it); an error when the
// request cannot be sent as it is.
Status prepare(Transfer& t, HttpRequest& request, const TransferSetup& setup);

enum class Next { Done, Follow };

// After a complete answer: either it is the final one, or the transfer is
// set up for the address its Location names (or failed with the reason).
Result<Next> next_hop(Transfer& t);

// The answer of a transfer that ended with rc.
Result<HttpResponse> outcome(Transfer& t, CURLcode rc);

// libcurl's own words for the time-out at the point t reached, so a call
// reads alike whichever of the two ends it.
void describe_time_out(Transfer& t, std::chrono::steady_clock::time_point now);

}  // namespace mv::http_detail
