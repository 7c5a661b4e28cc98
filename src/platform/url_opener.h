// Hands a web address to the desktop's default handler.
#pragma once

#include <string_view>

#include "base/result.h"

namespace mv::platform {

// Starts the handler without waiting for it; fails with the system's text.
Status open_url(std::string_view url);

}  // namespace mv::platform
