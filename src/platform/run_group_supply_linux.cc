#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/process_table.h"
#include "platform/run_group_supply.h"

namespace mv::platform {
namespace {

// Sets made ahead per bound: two, so that a run that follows at once still finds one
// while the worker makes the next.
constexpr std::size_t kMadeAhead = 2;

constexpr std::string_view kRunPrefix = "marrowvale-command-";
constexpr std::string_view kLeafPrefix = "marrowvale-";

// When the process `pid` started, in clock ticks after boot; else why it cannot be read.
Result<unsigned long long> start_ticks_of(pid_t pid) {
  MV_ASSIGN_OR_RETURN(const ProcStat stat, read_proc_stat(pid));
  return stat.start_ticks;
}

// The numbers of "<n>-<n>…" that make up all of `text`, at most three.
std::vector<unsigned long long> numbers_of(std::string_view text) {
  std::vector<unsigned long long> numbers;
  while (numbers.size() < 3) {
    unsigned long long n = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (failure != std::errc() || end == text.data()) return {};
    numbers.push_back(n);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) return numbers;
    if (text.front() != '-') return {};
    text.remove_prefix(1);
  }
  return {};
}

// Whether the process that made the group `name` of this program may still be
// running; none when the name is no such group's.
std::optional<bool> maker_alive(std::string_view name) {
  const bool run = name.starts_with(kRunPrefix);
  if (!run && !name.starts_with(kLeafPrefix)) return std::nullopt;
  std::vector<unsigned long long> numbers =
      numbers_of(name.substr(run ? kRunPrefix.size() : kLeafPrefix.size()));
  // A run's group: pid, start ticks, time; an earlier version's: pid, time. A leaf: pid.
  if (numbers.empty() || (run ? numbers.size() < 2 : numbers.size() != 1)) return std::nullopt;
  Result<unsigned long long> started = start_ticks_of(static_cast<pid_t>(numbers[0]));
  if (!started.ok()) return false;  // no such process: its groups are stale
  // Only the start time tells the maker from a later process given its number.
  return numbers.size() != 3 || *started == numbers[1];
}

// This process's start time in ticks, read once.
unsigned long long own_start_ticks() {
  static const unsigned long long ticks = [] {
    // Without it, the name's pid and time still tell its groups apart.
    return start_ticks_of(::getpid()).value_or(0);
  }();
  return ticks;
}

}  // namespace

std::string run_group_name() {
  // A clock that cannot be read gives time 0: the pid and start ticks still tell this
  // maker's groups from every other's.
  return std::string(kRunPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(own_start_ticks()) + "-" +
         std::to_string(precise_unix_time_ns().value_or(0));
}

std::vector<std::filesystem::path> run_group_parents() {
  const CgroupPlaces& places = cgroup_places();
  std::vector<std::filesystem::path> parents;
  for (const std::optional<std::filesystem::path>& place :
       {places.unified, places.pids, places.memory})
    if (place && std::find(parents.begin(), parents.end(), *place) == parents.end())
      parents.push_back(*place);
  return parents;
}

void remove_stale_run_groups(const std::vector<std::filesystem::path>& parents) {
  for (const std::filesystem::path& parent : parents) {
    UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd copy(folder ? ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0) : -1);
    DIR* listing = copy ? ::fdopendir(copy.get()) : nullptr;
    if (!listing) continue;
    copy.release();  // the listing owns it now
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing))
      if (entry->d_type == DT_DIR && maker_alive(entry->d_name) == false)
        stale.emplace_back(entry->d_name);
    ::closedir(listing);
    // The kernel refuses to remove a group that holds a process or another group.
    for (const std::string& name : stale) ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
  }
}

Result<std::vector<RunCgroup>> make_run_groups(TreeBound bound) {
  const std::string memory = std::to_string(kTreeMemoryBytes);
  const std::string tasks = std::to_string(kTreeProcesses);
  std::vector<RunCgroup> groups;
  if (bound == TreeBound::kDelegatedGroup) {
    if (!delegating_group()) return error("no delegated cgroup here");
    MV_ASSIGN_OR_RETURN(
        RunCgroup group,
        RunCgroup::make(*delegating_group(), run_group_name(),
                        {{"pids.max", tasks}, {"memory.max", memory}}, CgroupVersion::kV2));
    groups.push_back(std::move(group));
    return groups;
  }
  const CgroupPlaces& places = cgroup_places();
  if (bound != TreeBound::kLegacyGroups || !places.pids || !places.memory)
    return error("no cgroup v1 pids and memory hierarchies here");
  std::vector<std::pair<const char*, std::string>> memory_limits{{"memory.limit_in_bytes", memory}};
  if (places.memory_swap) memory_limits.emplace_back("memory.memsw.limit_in_bytes", memory);
  const std::string name = run_group_name();
  MV_ASSIGN_OR_RETURN(RunCgroup pids, RunCgroup::make(*places.pids, name, {{"pids.max", tasks}},
                                                      CgroupVersion::kV1));
  MV_ASSIGN_OR_RETURN(RunCgroup memory_group,
                      RunCgroup::make(*places.memory, name, memory_limits, CgroupVersion::kV1));
  groups.push_back(std::move(pids));
  groups.push_back(std::move(memory_group));
  return groups;
}

Result<std::vector<RunCgroup>> take_run_groups(TreeBound bound, RunGroupSupply* supply) {
  if (supply) {
    std::vector<RunCgroup> groups = supply->take(bound);
    if (!groups.empty()) return groups;
  }
  return make_run_groups(bound);
}

RunGroupSupply::RunGroupSupply() {
  try {
    // As stale update files are: a program ended without its destructors leaves its
    // groups made ahead.
    worker_.post([] { remove_stale_run_groups(run_group_parents()); });
  } catch (...) {
    // Out of memory: they wait for a later start.
  }
}

RunGroupSupply::~RunGroupSupply() { close(); }

void RunGroupSupply::close() {
  worker_.close();
  std::vector<std::vector<RunCgroup>> delegated, legacy;
  {
    MutexLock lock(mu_);
    delegated.swap(delegated_);
    legacy.swap(legacy_);
  }
  // Removed here, without the lock.
}

std::vector<std::vector<RunCgroup>>& RunGroupSupply::ready_for(TreeBound bound) {
  return bound == TreeBound::kDelegatedGroup ? delegated_ : legacy_;
}

std::vector<RunCgroup> RunGroupSupply::take(TreeBound bound) {
  if (bound != TreeBound::kDelegatedGroup && bound != TreeBound::kLegacyGroups) return {};
  MutexLock lock(mu_);
  std::vector<std::vector<RunCgroup>>& ready = ready_for(bound);
  if (ready.empty()) return {};
  std::vector<RunCgroup> groups = std::move(ready.back());
  ready.pop_back();
  return groups;
}

void RunGroupSupply::retire(TreeBound bound, std::vector<RunCgroup> emptied) {
  // Held by the job, so that they are removed even if the job never runs.
  auto held = std::make_shared<std::vector<RunCgroup>>(std::move(emptied));
  try {
    worker_.post([this, bound, held] {
      make_ahead(bound);
      held->clear();
    });
  } catch (...) {
    // Out of memory: removed here, as the last owner lets go.
  }
}

void RunGroupSupply::make_ahead(TreeBound bound) {
  if (bound != TreeBound::kDelegatedGroup && bound != TreeBound::kLegacyGroups) return;
  while (true) {
    {
      MutexLock lock(mu_);
      if (ready_for(bound).size() >= kMadeAhead) return;
    }
    // Made without the lock: a run may take one meanwhile.
    Result<std::vector<RunCgroup>> made = make_run_groups(bound);
    if (!made.ok()) return;  // the run makes its own, and says why it cannot
    MutexLock lock(mu_);
    ready_for(bound).push_back(std::move(*made));
  }
}

}  // namespace mv::platform
