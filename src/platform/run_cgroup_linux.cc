#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/run_cgroup.h"
#include "platform/small_file.h"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;

bool write_text_at(int folder, const char* name, std::string_view text) {
  UniqueFd fd(::openat(folder, name, O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Why a step on a group's file failed, from the errno it left.
Error group_error(const char* what, const fs::path& file) {
  const int code = errno;
  return Error{
      std::string(what) + " " + file.string() + ": " + std::system_category().message(code),
      std::error_code(code, std::generic_category())};
}

bool has_word(std::string_view words, std::string_view word, char separator) {
  std::size_t start = 0;
  while (start <= words.size()) {
    std::size_t end = words.find(separator, start);
    if (end == std::string_view::npos) end = words.size();
    if (words.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A group path of /proc/self/cgroup below a mount of its hierarchy whose root is `root`.
std::optional<fs::path> below(const std::string& mount, const std::string& root,
                              const std::string& group) {
  std::size_t skip = root == "/" ? 0 : root.size();
  if (group.compare(0, skip, root, 0, skip) != 0) return std::nullopt;
  std::string rest = group.substr(skip);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return rest.empty() ? fs::path(mount) : fs::path(mount) / rest;
}

CgroupPlaces find_places() {
  struct Mount {
    std::string point, root, type, options;
  };
  std::vector<Mount> mounts;
  // Unreadable tables leave no hierarchy known, as on a machine without cgroups.
  std::istringstream lines(read_small_file("/proc/self/mountinfo").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream before(line.substr(0, dash)), after(line.substr(dash + 3));
    std::string id, parent, device;
    Mount mount;
    std::string source;
    before >> id >> parent >> device >> mount.root >> mount.point;
    after >> mount.type >> source >> mount.options;
    if (mount.type == "cgroup" || mount.type == "cgroup2") mounts.push_back(mount);
  }
  CgroupPlaces places;
  std::istringstream groups(read_small_file("/proc/self/cgroup").value_or(""));
  for (std::string line; std::getline(groups, line);) {
    std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string group = line.substr(second + 1);
    for (const Mount& mount : mounts) {
      if (controllers.empty() && mount.type == "cgroup2" && !places.unified) {
        places.unified = below(mount.point, mount.root, group);
        places.unified_mount = mount.point;
        places.unified_root = mount.root;
      }
      if (mount.type != "cgroup") continue;
      for (const char* name : {"pids", "memory"}) {
        std::optional<fs::path>& place =
            std::string_view(name) == "pids" ? places.pids : places.memory;
        if (!place && has_word(controllers, name, ',') && has_word(mount.options, name, ','))
          place = below(mount.point, mount.root, group);
      }
    }
  }
  std::error_code ignored;
  places.memory_swap =
      places.memory && fs::exists(*places.memory / "memory.memsw.limit_in_bytes", ignored);
  return places;
}

// Moves this process into a leaf of its own group, then lets the group's children
// have pids and memory limits: a group that holds processes cannot.
Result<fs::path> make_delegating_group() {
  const std::optional<fs::path>& own = cgroup_places().unified;
  if (!own) return error("no cgroup v2 group here");
  MV_ASSIGN_OR_RETURN(const std::string listed, read_small_file(*own / "cgroup.controllers"));
  std::string controllers = trimmed(listed);
  if (!has_word(controllers, "pids", ' ') || !has_word(controllers, "memory", ' '))
    return error("the cgroup v2 group lacks the pids or memory controller");
  UniqueFd group(::open(own->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!group) return group_error("cannot open", *own);
  std::string leaf = "marrowvale-" + std::to_string(::getpid());
  if (::mkdirat(group.get(), leaf.c_str(), 0755) != 0 && errno != EEXIST)
    return group_error("cannot make", *own / leaf);
  if (!write_text_at(group.get(), (leaf + "/cgroup.procs").c_str(), "0")) {
    Error failed = group_error("cannot join", *own / leaf);
    ::unlinkat(group.get(), leaf.c_str(), AT_REMOVEDIR);
    return failed;
  }
  if (!write_text_at(group.get(), "cgroup.subtree_control", "+pids +memory")) {
    Error failed = group_error("cannot set", *own / "cgroup.subtree_control");
    // Other processes stay in the group: back to where this process was.
    write_text_at(group.get(), "cgroup.procs", "0");
    ::unlinkat(group.get(), leaf.c_str(), AT_REMOVEDIR);
    return failed;
  }
  return *own;
}

}  // namespace

const CgroupPlaces& cgroup_places() {
  static const CgroupPlaces places = find_places();
  return places;
}

Result<fs::path> unified_group_of(pid_t pid) {
  const CgroupPlaces& places = cgroup_places();
  if (places.unified_mount.empty()) return error("no cgroup2 mount here");
  MV_ASSIGN_OR_RETURN(const std::string text,
                      read_small_file("/proc/" + std::to_string(pid) + "/cgroup"));
  std::istringstream groups(text);
  for (std::string line; std::getline(groups, line);) {
    if (line.rfind("0::", 0) != 0) continue;
    std::optional<fs::path> group =
        below(places.unified_mount, places.unified_root, line.substr(3));
    if (!group) return error("the process's group lies outside the cgroup2 mount");
    return *group;
  }
  return error("the process has no cgroup v2 group");
}

const Result<fs::path>& delegating_group() {
  static const Result<fs::path> group = make_delegating_group();
  return group;
}

Result<RunCgroup> RunCgroup::make(const fs::path& parent, const std::string& name,
                                  const std::vector<std::pair<const char*, std::string>>& limits,
                                  CgroupVersion version) {
  RunCgroup group;
  group.path_ = parent / name;
  if (::mkdir(group.path_.c_str(), 0755) != 0) return group_error("cannot make", group.path_);
  group.made_ = true;
  // A v1 group has neither cgroup.events nor cgroup.kill: its files are opened by path,
  // which costs less than opening the folder first.
  if (version == CgroupVersion::kV1) {
    for (const auto& [file, value] : limits)
      if (!write_text_at(AT_FDCWD, (group.path_ / file).c_str(), value))
        return group_error("cannot set", group.path_ / file);
    group.procs_.reset(::open((group.path_ / "cgroup.procs").c_str(), O_RDWR | O_CLOEXEC));
    if (!group.procs_) return group_error("cannot open", group.path_ / "cgroup.procs");
    return group;
  }
  group.folder_.reset(::open(group.path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!group.folder_) return group_error("cannot open", group.path_);
  for (const auto& [file, value] : limits)
    if (!write_text_at(group.folder_.get(), file, value))
      return group_error("cannot set", group.path_ / file);
  group.procs_.reset(::openat(group.folder_.get(), "cgroup.procs", O_RDWR | O_CLOEXEC));
  if (!group.procs_) return group_error("cannot open", group.path_ / "cgroup.procs");
  group.events_.reset(::openat(group.folder_.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
  return group;
}

Result<RunCgroup> RunCgroup::adopt(const fs::path& folder) {
  RunCgroup group;
  group.path_ = folder;
  group.folder_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!group.folder_) return group_error("cannot open", folder);
  // Only read: the manager placed the process, and the members are ended by signal.
  group.procs_.reset(::openat(group.folder_.get(), "cgroup.procs", O_RDONLY | O_CLOEXEC));
  if (!group.procs_) return group_error("cannot open", folder / "cgroup.procs");
  group.events_.reset(::openat(group.folder_.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
  if (!group.events_) return group_error("cannot open", folder / "cgroup.events");
  return group;
}

RunCgroup::~RunCgroup() {
  if (made_) ::rmdir(path_.c_str());
}

bool RunCgroup::empty() const {  // counts zombies out as well
  char text[512];
  ssize_t n = ::pread(events_.get(), text, sizeof text, 0);
  return n <= 0 || std::string_view(text, static_cast<std::size_t>(n)).find("populated 0") !=
                       std::string_view::npos;
}

void RunCgroup::end_members(std::chrono::steady_clock::time_point bound) const {
  // One write ends the whole group at once (cgroup v2 since Linux 5.14).
  const bool killed = events_ && write_text_at(folder_.get(), "cgroup.kill", "1");
  while (std::chrono::steady_clock::now() < bound) {
    std::string members;
    if (events_) {
      if (empty()) return;
      // None listed once the group is gone.
      if (!killed) members = read_small_file(path_ / "cgroup.procs").value_or("");
    } else {
      // Read through a new descriptor each round: on cgroup v1 one read before goes on
      // answering from the list the kernel made for it then, killed members included.
      members = read_small_file(path_ / "cgroup.procs").value_or("");
      if (members.empty()) return;
    }
    // Each member, round after round, until none is left.
    std::istringstream listed(members);
    for (pid_t member; listed >> member;) ::kill(member, SIGKILL);
    if (events_) {  // the file signals a change of "populated"; the bound covers a missed one
      pollfd change{events_.get(), POLLPRI, 0};
      ::poll(&change, 1, 50);
    } else {
      timespec pause{0, 1'000'000};  // killed processes still on their way out
      ::nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace mv::platform
