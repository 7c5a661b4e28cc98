// The update commands: check for a newer release and install it through the
// program's update facility.
#pragma once

#include <memory>

#include "base/json.h"
#include "base/result.h"
#include "update/update_facility.h"

namespace mv {

// Both take the updater's settings as the shell holds them (null: none) and
// the program's one HTTP client.
// null when no newer release is offered, else {"notes": text or null, "version"}.
Result<Json> check_update(const std::shared_ptr<const Json>& settings,
                          std::shared_ptr<HttpClient> client);
// Installs what the manifest offers now; on success the process ends and
// nothing is answered. "No update available" when nothing newer is offered.
Result<Json> install_update(const std::shared_ptr<const Json>& settings,
                            std::shared_ptr<HttpClient> client);

// The same with the facility's settings and environment given (tests point
// them at a local service with keys and roots of their own).
Result<Json> check_update_with(const Json& settings, UpdaterEnvironment env);
Result<Json> install_update_with(const Json& settings, UpdaterEnvironment env);

// The environment of the running program: version 2.3.1, this platform,
// the program's client, the real hand-over of its own executable.
UpdaterEnvironment program_update_environment(std::shared_ptr<HttpClient> client);

}  // namespace mv
