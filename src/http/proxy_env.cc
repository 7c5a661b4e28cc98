#include "http/proxy_env.h"

#include <memory>

#include "platform/environment.h"

namespace mv::http_detail {

namespace {

// Lower case wins over upper case, as curl itself reads them; HTTP_PROXY in
// upper case is honoured too (curl skips it only to guard CGI programs).
std::optional<std::string> env_pair(const platform::Environment& env, const char* lower,
                                    const char* upper) {
  if (std::optional<std::string> v = env.get(lower)) return v;
  return env.get(upper);
}

}  // namespace

ProxySnapshot read_proxy_env() {
  const std::shared_ptr<platform::Environment> env = platform::Environment::of_process();
  return {env_pair(*env, "all_proxy", "ALL_PROXY"), env_pair(*env, "http_proxy", "HTTP_PROXY"),
          env_pair(*env, "https_proxy", "HTTPS_PROXY"), env_pair(*env, "no_proxy", "NO_PROXY")};
}

}  // namespace mv::http_detail
