// Starts the local stand-in service (tests/standin/server.mjs) for a test and
// talks to its control routes: request log, reset, scripted faults.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace mv::testing {

class Standin {
 public:
  // Spawns node on OS-chosen ports; fails when it does not report them
  // within a minute (a hang guard).
  static Result<std::unique_ptr<Standin>> start();
  ~Standin();  // ends the process and reaps it
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  std::string http_url() const;   // "http://127.0.0.1:<port>", no trailing "/"
  std::string https_url() const;  // "https://127.0.0.1:<port>"
  // The self-signed certificate of the HTTPS side (pass as extra_roots_pem).
  const std::string& cert_pem() const { return cert_pem_; }

  // The control calls below fail the running test with the cause when the
  // stand-in cannot be reached (an empty log would read as "no requests").
  // Every request since the last reset: [{method, path, query, headers:
  // [[name, value], …], body, bodyBase64, scheme}, …].
  Json log() const;
  // The logged requests to one path.
  Json requests_to(std::string_view path) const;
  void reset() const;
  // {"path": …, "method"?: …, "times"?: n, "fault": {…}}; see server.mjs.
  void script(const Json& script) const;
  // Convenience: the next `times` requests to path answer status with json.
  void answer(std::string_view path, int status, const Json& json, int times = 1) const;

  // A plain request to the stand-in, outside the code under test.
  Result<std::string> fetch(std::string_view method, std::string_view path,
                            std::string_view body = {}) const;

 private:
  Standin() = default;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
  std::string cert_pem_;
};

// Values of one header in a logged request (names compared case-insensitively).
std::vector<std::string> header_values(const Json& logged_request, std::string_view name);

}  // namespace mv::testing
