// The cgroups that hold one command run's processes, and where this process sits in
// each hierarchy that can bound a run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace mv::platform {

// This process's own groups, read once per process; none where the machine does not
// mount that hierarchy or this process is not in it.
struct CgroupPlaces {
  std::optional<std::filesystem::path> unified;  // cgroup v2
  std::optional<std::filesystem::path> pids;     // cgroup v1 hierarchies
  std::optional<std::filesystem::path> memory;
  bool memory_swap = false;  // the memory hierarchy counts swap as well
  std::string unified_mount, unified_root;
};
const CgroupPlaces& cgroup_places();
// The cgroup v2 group folder of another process; else why it has none to be seen here
// (no cgroup2 mount, the process gone, a group outside the mount).
Result<std::filesystem::path> unified_group_of(pid_t pid);

// A cgroup v2 group whose children may have pids and memory limits: this process's
// own, once this process moved into a leaf group below it (done on the first call);
// else why the group lacks either controller or cannot hand them on.
const Result<std::filesystem::path>& delegating_group();

enum class CgroupVersion { kV1, kV2 };

class RunCgroup {
 public:
  // A new group below `parent`, in a hierarchy of that version, with each limit file
  // written; else why the group cannot be made or a limit cannot be set.
  static Result<RunCgroup> make(const std::filesystem::path& parent, const std::string& name,
                                const std::vector<std::pair<const char*, std::string>>& limits,
                                CgroupVersion version);
  // A group someone else made and removes (the service manager's scope).
  static Result<RunCgroup> adopt(const std::filesystem::path& folder);
  RunCgroup(RunCgroup&& other) noexcept
      : path_(std::move(other.path_)),
        folder_(std::move(other.folder_)),
        procs_(std::move(other.procs_)),
        events_(std::move(other.events_)),
        made_(std::exchange(other.made_, false)) {}
  RunCgroup& operator=(RunCgroup&&) = delete;
  RunCgroup(const RunCgroup&) = delete;
  ~RunCgroup();  // removes a group it made; by then no process is left in it

  const std::filesystem::path& path() const { return path_; }
  // cgroup.procs, open for writing: a process that writes "0" joins.
  int procs() const { return procs_.get(); }
  // Ends every member, waiting until none is left or `bound` passes.
  void end_members(std::chrono::steady_clock::time_point bound) const;

 private:
  RunCgroup() = default;
  bool empty() const;  // cgroup v2 only
  std::filesystem::path path_;
  UniqueFd folder_, procs_, events_;  // folder_ and events_ on cgroup v2 only
  bool made_ = false;
};

}  // namespace mv::platform
