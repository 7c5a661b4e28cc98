// The proxy settings of the process's environment, read once when a client
// is created so later changes never reach its requests.
#pragma once

#include <optional>
#include <string>

namespace mv::http_detail {

struct ProxySnapshot {
  std::optional<std::string> all, http, https, no_proxy;
};

ProxySnapshot read_proxy_env();

}  // namespace mv::http_detail
