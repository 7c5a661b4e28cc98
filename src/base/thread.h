// How the task pools and start-up ask for a thread of a chosen stack size and
// name. Base lies below the OS layer, so its users are handed the starter
// (platform::start_thread) instead of base calling the system itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace mv {

// How a started thread ends: joined by its starter, or on its own.
enum class ThreadEnd { kJoined, kDetached };

// Runs body on a new thread with a stack of stack_bytes, named name (the OS keeps
// 15 characters; empty keeps the starter's name). kJoined waits there until body
// returns. The error is the system's reason.
using ThreadStarter = Status (*)(std::size_t stack_bytes, std::string_view name, ThreadEnd end,
                                 std::function<void()> body);

}  // namespace mv
