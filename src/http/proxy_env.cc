#include "http/proxy_env.h"

namespace mv {

namespace {

// Lower case wins over upper case, as curl itself reads them; HTTP_PROXY in
// upper case is honoured too (curl skips it only to guard CGI programs).
std::optional<std::string> env_pair(const platform::Environment& env, const char* lower,
                                    const char* upper) {
  if (std::optional<std::string> v = env.get(lower)) return v;
  return env.get(upper);
}

}  // namespace

ProxySettings proxy_settings_of(const platform::Environment& environment) {
  return {env_pair(environment, "all_proxy", "ALL_PROXY"),
          env_pair(environment, "http_proxy", "HTTP_PROXY"),
          env_pair(environment, "https_proxy", "HTTPS_PROXY"),
          env_pair(environment, "no_proxy", "NO_PROXY")};
}

}  // namespace mv
