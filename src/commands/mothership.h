// The remote-configuration relay: forwards the page's configuration and
// usage-statistics requests to the service's /mothership routes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "base/task.h"

namespace mv {

// The only paths relayed; a path matches one entry byte for byte.
inline constexpr std::array<std::string_view, 5> mothership_paths = {
    "/api/config",
    "/api/telemetry/heartbeat",
    "/api/telemetry/events",
    "/api/update/latest?platform=windows",
    "/api/update/latest?platform=linux",
};

// GET /mothership<path> without a body (none or null), POST with any other
// body; answers the service's answer unchanged, or "path not allowed".
Task<Result<Json>> mothership(AppState& state, const std::string& path,
                              const std::optional<Json>& body);

}  // namespace mv
