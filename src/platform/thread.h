// Threads with a chosen stack size and name, for start-up and the task pools.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "base/thread.h"

namespace mv::platform {

// The ThreadStarter of this system: body on a new thread of stack_bytes named
// name (cut to the 15 characters Linux keeps); kJoined waits here for it.
Status start_thread(std::size_t stack_bytes, std::string_view name, ThreadEnd end,
                    std::function<void()> body);

}  // namespace mv::platform
