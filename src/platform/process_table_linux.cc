#include <dirent.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/process_table.h"
#include "platform/small_file.h"

namespace mv::platform {

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  Result<std::string> text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text.ok()) return std::nullopt;
  std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  ProcStat stat;
  stat.pid = pid;
  fields >> stat.state >> stat.parent >> stat.group;
  std::string skip;
  for (int i = 0; i < 16 && fields >> skip; ++i) {
  }
  if (!(fields >> stat.start_ticks)) return std::nullopt;
  return stat;
}

std::vector<ProcStat> process_table() {
  std::vector<ProcStat> table;
  DIR* proc = ::opendir("/proc");
  if (!proc) return table;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (std::optional<ProcStat> stat = read_proc_stat(static_cast<pid_t>(pid)))
      table.push_back(*stat);
  }
  ::closedir(proc);
  return table;
}

}  // namespace mv::platform
