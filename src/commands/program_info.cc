/*
 * Answers from AppState and the build alone: the base URL, whether a session is held, the version
 * and the OS name.
 */
#include "commands/program_info.h"

#include <string>

#include "config/version.h"
#include "platform/os_name.h"

namespace mv {

Json info(const AppState& state) {
  return Json{{"base", state.base_url},
              {"signedIn", state.session.current().has_value()},
              {"version", kVersion}};
}

Json platform_name() { return std::string(platform::os_name()); }

}  // namespace mv
