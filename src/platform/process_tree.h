// One started program and every process it starts, bounded and ended together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace mv::platform {

class RunGroupSupply;
class ServiceManager;
struct StartedTree;

// How the tree is held together and bounded.
enum class TreeBound {
  kAuto,            // the first of the others that this system allows, in their order
  kServiceManager,  // a transient scope of the user's service manager
  kDelegatedGroup,  // a cgroup v2 group with pids and memory limits
  kLegacyGroups,    // a group in each of the cgroup v1 pids and memory hierarchies
  kProcessGroup,    // its own process group, the program as the reaper of escapees
};

struct ProgramStart {
  std::filesystem::path program;       // absolute; started directly, no shell
  std::vector<std::string> arguments;  // after the program's own name
  std::filesystem::path working_folder;
  TreeBound bound = TreeBound::kAuto;
  // The manager asked for a scope; null: the one on the session bus, if any.
  const ServiceManager* manager = nullptr;
  // Where the tree's cgroups are made ahead and removed behind; null: on the caller's
  // path. It outlives the tree.
  RunGroupSupply* supply = nullptr;
  // With kAuto: only the ways that cap the whole tree, never the process group; the
  // run fails rather than run with less than the user was told of.
  bool whole_tree_only = false;
};

// How the first process ended.
struct ProcessEnd {
  bool by_signal = false;
  int code = 0;  // the exit status, or the signal number
};

// The memory of the whole tree, where the system can count it; every process's
// address space is capped at this size as well.
inline constexpr std::uint64_t kTreeMemoryBytes = 512ull * 1024 * 1024;
// Processes of the tree at once, where the system can count them; in a process
// group, this many beyond the user's own (see process_tree_caps.h).
inline constexpr int kTreeProcesses = 64;

// The exit code a run answers for its first process: its own, 128 + the signal
// that ended it, or 1 when end_tree killed it.
int exit_code_of(const ProcessEnd& end, bool ended_by_end_tree);

class ProcessTree {
 public:
  // Starts the program with standard input on the null device and standard output and
  // error on two pipes whose read ends are handed back; else the reason it cannot.
  static Result<StartedTree> start(const ProgramStart& start);
  // Ends the tree and reaps the first process; then its emptied groups are removed,
  // or handed to the supply for that.
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // Looks, without waiting, whether the first process has ended: how it ended, none
  // while it runs; else why it cannot be looked at.
  Result<std::optional<ProcessEnd>> check_end();
  // Waits without limit for the first process to end; else why it cannot be waited for.
  Result<ProcessEnd> wait_for_end();
  // Turns readable once the first process has ended; held by the tree.
  const UniqueFd& end_signal() const;

  // Kills every process of the tree, the first one included, and returns once none
  // is left running. Later calls do nothing.
  void end_tree();

  // What bounds this tree, never kAuto, and the system's group folders that hold
  // it (none for a process group).
  TreeBound bound() const;
  std::vector<std::filesystem::path> group_folders() const;
  // The system's number of the first process.
  std::int64_t pid() const;

 private:
  struct Held;
  explicit ProcessTree(std::unique_ptr<Held> held);

  std::unique_ptr<Held> held_;
};

// A started tree and the read ends of its standard output and error.
struct StartedTree {
  std::unique_ptr<ProcessTree> tree;
  UniqueFd out, err;
};

}  // namespace mv::platform
