// The update commands: check for a newer release and install it through the
// program's update facility.
#pragma once

#include <memory>

#include "base/json.h"
#include "base/result.h"
#include "config/app_config.h"
#include "platform/run_group_supply.h"
#include "update/update_facility.h"

namespace mv {

// What both take from the program.
struct UpdateInputs {
  const UpdaterSettings* settings;     // the program's; null: none
  std::shared_ptr<HttpClient> client;  // the program's one client
  // The command runs' groups: an install removes those made ahead before the
  // process ends. Null: none.
  std::shared_ptr<platform::RunGroupSupply> run_groups;
};

// null when no newer release is offered, else {"notes": text or null, "version"}.
Result<Json> check_update(const UpdateInputs& inputs);
// Installs what the manifest offers now; on success the process ends and
// nothing is answered. "No update available" when nothing newer is offered.
Result<Json> install_update(const UpdateInputs& inputs);

// The same with the facility's settings and environment given (tests point
// them at a local service with keys and roots of their own).
Result<Json> check_update_with(const Json& settings, UpdaterEnvironment env);
Result<Json> install_update_with(const Json& settings, UpdaterEnvironment env);

// The environment of the running program: version 2.3.1, this platform,
// the program's client, the real hand-over of its own executable, which
// closes `run_groups` (when given) before the process ends.
UpdaterEnvironment program_update_environment(
    std::shared_ptr<HttpClient> client,
    std::shared_ptr<platform::RunGroupSupply> run_groups = nullptr);

}  // namespace mv
