// The proxy settings an environment names, read once by whoever makes a
// client so that later changes never reach its requests.
#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"

namespace mv {

struct ProxySettings {
  std::optional<std::string> all, http, https, no_proxy;
};

// all_proxy, http_proxy, https_proxy and no_proxy of environment, each in lower
// case before upper case.
ProxySettings proxy_settings_of(const platform::Environment& environment);

}  // namespace mv
