#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/process_tree_caps.h"
#include "platform/run_cgroup.h"
#include "platform/service_manager.h"
#include "platform/small_file.h"

namespace mv::platform {
namespace {

constexpr int kCapSysAdmin = 21;
constexpr int kCapSysResource = 24;

// The value after "Name:" in a /proc status text; empty when missing.
std::string status_field(const std::string& status, const std::string& name) {
  std::size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return {};
  std::istringstream rest(status.substr(at + name.size() + 2));
  std::string value;
  rest >> value;
  return value;
}

// The kernel lets root, and a task with either capability, start processes past
// RLIMIT_NPROC.
bool counted_against_process_limit() {
  if (::getuid() == 0) return false;
  const Result<std::string> status = read_small_file("/proc/self/status");
  if (!status.ok()) return false;  // unknown: no cap is promised
  const std::string effective = status_field(*status, "CapEff");
  if (effective.empty()) return false;  // unknown: no cap is promised
  const unsigned long long caps = std::strtoull(effective.c_str(), nullptr, 16);
  return (caps & (1ull << kCapSysAdmin)) == 0 && (caps & (1ull << kCapSysResource)) == 0;
}

// Threads of every process whose real user is this process's: what RLIMIT_NPROC counts.
std::uint64_t user_threads() {
  const std::string uid = std::to_string(::getuid());
  std::uint64_t threads = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return threads;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process gone meanwhile has no threads left to count.
    const Result<std::string> status =
        read_small_file(std::string("/proc/") + entry->d_name + "/status");
    if (!status.ok() || status_field(*status, "Uid") != uid) continue;
    threads += std::strtoull(status_field(*status, "Threads").c_str(), nullptr, 10);
  }
  ::closedir(proc);
  return threads;
}

bool writable(const std::filesystem::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

TreeBound pick_tree_bound(const ServiceManager* manager) {
  if (manager || ServiceManager::session().ok()) return TreeBound::kServiceManager;
  if (delegating_group()) return TreeBound::kDelegatedGroup;
  const CgroupPlaces& places = cgroup_places();
  if (places.pids && places.memory && writable(*places.pids) && writable(*places.memory))
    return TreeBound::kLegacyGroups;
  return TreeBound::kProcessGroup;
}

TreeCaps caps_of(TreeBound bound) {
  if (bound == TreeBound::kAuto) bound = pick_tree_bound();
  if (bound != TreeBound::kProcessGroup) return TreeCaps::kWholeTree;
  return counted_against_process_limit() ? TreeCaps::kEachProcess : TreeCaps::kMemoryOfEach;
}

std::optional<std::uint64_t> process_group_task_cap() {
  if (!counted_against_process_limit()) return std::nullopt;
  return user_threads() + kTreeProcesses;
}

}  // namespace mv::platform
