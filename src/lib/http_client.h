// The one HTTP client of the service commands, on libcurl: requests of
// different commands run side by side and share kept-alive connections.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/version.h"

namespace mv {

struct HttpRequest {
  std::string method;  // "POST" or "GET"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent only with POST
  // Whether the body of an answer with this status is read; empty: always.
  // An unread body cannot hold the call (it ends once the head is in).
  std::function<bool(long status)> wants_body = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool body_complete = true;             // false when the body could not be read whole
  std::vector<std::string> set_cookies;  // Set-Cookie values of the final response, in order
};

struct HttpClientOptions {
  std::string user_agent = std::string("MarrowvaleAI-Desktop/") + kVersion;
  std::chrono::milliseconds total_timeout{120'000};
  // Extra PEM roots trusted besides the built-in Mozilla set; tests only.
  std::string extra_roots_pem;
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(const HttpClientOptions& options);
  virtual ~HttpClient() = default;

  // Blocks the calling task until the answer has arrived; a transport failure
  // gives the client's description of it (without any prefix).
  virtual Result<HttpResponse> send(HttpRequest request) = 0;
};

}  // namespace mv
