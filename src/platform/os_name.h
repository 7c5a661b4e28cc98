// The name of the operating system as the page and the service know it.
#pragma once

#include <string_view>

namespace mv::platform {

// "linux" here.
std::string_view os_name();

}  // namespace mv::platform
