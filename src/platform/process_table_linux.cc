/*
 * Parses /proc stat entries into ProcStat records and lists every process whose entry can be read.
 */
#include <dirent.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/process_table.h"
#include "platform/small_file.h"

namespace mv::platform {

Result<ProcStat> read_proc_stat(pid_t pid) {
  MV_ASSIGN_OR_RETURN(const std::string text,
                      read_small_file("/proc/" + std::to_string(pid) + "/stat"));
  constexpr const char* kUnreadable = "the process's stat entry cannot be read";
  // The command name sits in parentheses and may itself hold ')' or spaces, so parsing starts
  // after the last ')'.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return error(kUnreadable);
  std::istringstream fields(text.substr(close + 1));
  ProcStat stat;
  stat.pid = pid;
  fields >> stat.state >> stat.parent >> stat.group;
  std::string skip;
  // Skips the sixteen fields between the process group and the start time.
  for (int i = 0; i < 16 && fields >> skip; ++i) {
  }
  if (!(fields >> stat.start_ticks)) return error(kUnreadable);
  return stat;
}

std::vector<ProcStat> process_table() {
  std::vector<ProcStat> table;
  DIR* proc = ::opendir("/proc");
  if (!proc) return table;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only all-digit names are processes; entries such as self are skipped.
    if (pid <= 0 || *end != '\0') continue;
    // A process gone meanwhile is not in the table.
    if (Result<ProcStat> stat = read_proc_stat(static_cast<pid_t>(pid)); stat.ok())
      table.push_back(*stat);
  }
  ::closedir(proc);
  return table;
}

}  // namespace mv::platform
