/*
 * Reports a fixed operating system name for Linux builds.
 */
#include "platform/os_name.h"

namespace mv::platform {

std::string_view os_name() { return "linux"; }

}  // namespace mv::platform
