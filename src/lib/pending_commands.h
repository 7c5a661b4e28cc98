// Commands whose bodies are not in this build yet: each answers a clear error
// after its arguments were read. A command moves out of here when it lands.
#pragma once

#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "lib/app_state.h"

namespace mv {

Result<Json> connect_groups(AppState& state);
Result<Json> connect_status(AppState& state);
Result<Json> connect_start(AppState& state, const std::string& toolkit);
Result<Json> connect_batch(AppState& state, const std::string& group);
Result<Json> disconnect(AppState& state, const std::string& toolkit);
Result<Json> mothership(AppState& state, const std::string& path, const std::optional<Json>& body);
Result<Json> check_update(AppHandle& app);
Result<Json> install_update(AppHandle& app);

}  // namespace mv
