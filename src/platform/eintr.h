// Repeats a system call that a signal cut short (EINTR), in the manner of
// Chromium's HANDLE_EINTR. Never for close(): on Linux the descriptor is gone
// even when close() reports EINTR, and a retry could close another thread's file.
#pragma once

#include <cerrno>

namespace mv::platform {

// call() returns -1 with errno set on failure, as the C library's calls do.
template <typename Call>
auto retry_on_eintr(Call&& call) -> decltype(call()) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace mv::platform
