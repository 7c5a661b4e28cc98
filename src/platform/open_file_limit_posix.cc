/*
 * Lifts the soft open-file limit to the hard one and reports the soft limit in force afterwards.
 */
#include <sys/resource.h>

#include <cerrno>

#include "platform/open_file_limit.h"

namespace mv::platform {

Result<std::uint64_t> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return errno_error(errno);
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If refused, the old soft limit is returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace mv::platform
