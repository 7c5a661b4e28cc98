// The system's table of processes, as /proc shows it.
#pragma once

#include <sys/types.h>

#include <vector>

#include "base/result.h"

namespace mv::platform {

struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long start_ticks = 0;
};

// One process's entry; else why it cannot be read (ENOENT once it is gone).
Result<ProcStat> read_proc_stat(pid_t pid);
// Every process that can be read now.
std::vector<ProcStat> process_table();

}  // namespace mv::platform
