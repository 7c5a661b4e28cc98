// The system's table of processes, as /proc shows it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace mv::platform {

struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long start_ticks = 0;
};

// One process's entry; none once it is gone (or its entry cannot be read).
std::optional<ProcStat> read_proc_stat(pid_t pid);
// Every process that can be read now.
std::vector<ProcStat> process_table();

}  // namespace mv::platform
