#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/eintr.h"
#include "platform/program_handover.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace mv {

namespace {

constexpr std::string_view kPrefix = "Cannot install the update: ";

std::string errno_text(int err) { return std::strerror(err); }

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return error(std::string(kPrefix) + "the program's own file cannot be found (" + ec.message() +
                 ")");
  // An executable that was deleted or replaced under the running program has
  // no name left to replace.
  if (exe.string().ends_with(" (deleted)")) {
    return error(std::string(kPrefix) + "the program's file was removed while it runs");
  }
  return exe;
}

// ".<name>.update-" and the six characters mkostemp puts after it.
std::string package_prefix(const std::filesystem::path& exe) {
  return "." + exe.filename().string() + ".update-";
}

bool is_package_name(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

// A package file beside the executable, held under an exclusive lock for as
// long as it is written: a clean-up in another instance passes it by.
Result<UniqueFd> create_locked_package(const std::filesystem::path& exe, std::string& name) {
  const std::filesystem::path folder = exe.parent_path();
  // A clean-up may take a new file between its creation and its lock.
  for (int attempt = 0; attempt < 8; ++attempt) {
    name = (folder / (package_prefix(exe) + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) break;
    struct stat st {};
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) {
      ::unlink(name.c_str());
      break;
    }
    if (st.st_nlink > 0) return fd;
    errno = EEXIST;
  }
  return error(std::string(kPrefix) + "cannot write in " + folder.string() + ": " +
               errno_text(errno));
}

Status write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = platform::retry_on_eintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return error(errno_text(errno));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return ok_status();
}

class LinuxHandOver final : public ProgramHandOver {
 public:
  LinuxHandOver(std::optional<std::filesystem::path> exe, std::function<void()> before_exit)
      : exe_(std::move(exe)), before_exit_(std::move(before_exit)) {}

  Status check_replaceable() override {
    MV_ASSIGN_OR_RETURN(std::filesystem::path exe, executable());
    return check_folder(exe.parent_path());
  }

  Status hand_over(std::span<const std::uint8_t> package) override {
    MV_ASSIGN_OR_RETURN(std::filesystem::path exe, executable());
    const std::filesystem::path folder = exe.parent_path();
    MV_TRY(check_folder(folder));
    struct stat old {};
    if (::stat(exe.c_str(), &old) != 0) {
      return error(std::string(kPrefix) + exe.string() + ": " + errno_text(errno));
    }

    remove_stale_update_files(exe);
    std::string temp;
    MV_ASSIGN_OR_RETURN(UniqueFd fd, create_locked_package(exe, temp));
    auto fail = [&](const std::string& what) -> Status {
      ::unlink(temp.c_str());
      return error(std::string(kPrefix) + what);
    };
    if (Status w = write_all(fd.get(), package); !w.ok()) {
      return fail("writing the new program to " + folder.string() + " failed: " + w.error());
    }
    if (::fchmod(fd.get(), old.st_mode & 0777) != 0 || ::fsync(fd.get()) != 0) {
      return fail("saving the new program in " + folder.string() + " failed: " + errno_text(errno));
    }
    // The lock stays on a second descriptor until the rename; close() can
    // report a deferred write error (network file systems).
    UniqueFd held(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!held || ::close(fd.release()) != 0) {
      return fail("saving the new program in " + folder.string() + " failed: " + errno_text(errno));
    }
    if (::rename(temp.c_str(), exe.c_str()) != 0) {
      return fail("replacing " + exe.string() + " failed: " + errno_text(errno));
    }
    // The kernel refuses to start a program that is still open for writing.
    held.reset();
    // The rename itself is durable only once the folder is synced.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
      ::fsync(dir.get());
    }

    MV_TRY(start_detached(exe));
    if (before_exit_) before_exit_();
    std::fflush(nullptr);
    std::_Exit(0);
  }

 private:
  Result<std::filesystem::path> executable() {
    if (exe_) return *exe_;
    return own_executable();
  }

  static Status check_folder(const std::filesystem::path& folder) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
      int err = errno;
      if (err == EACCES || err == EPERM || err == EROFS) {
        return error(std::string(kPrefix) + "the program's folder " + folder.string() +
                     " is not writable by this user (it was installed by the system's package "
                     "manager); update it there");
      }
      return error(std::string(kPrefix) + folder.string() + ": " + errno_text(err));
    }
    return ok_status();
  }

  // A session of its own, no descriptor of ours but a null standard input,
  // default signal handling: the new program must not depend on this one.
  static Status start_detached(const std::filesystem::path& exe) {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      return error("The update was installed, but the new program could not be started (" +
                   errno_text(rc) + "); start Marrowvale AI again");
    }
    return ok_status();
  }

  std::optional<std::filesystem::path> exe_;
  std::function<void()> before_exit_;
};

}  // namespace

void remove_stale_update_files(std::optional<std::filesystem::path> exe) {
  if (!exe) {
    auto own = own_executable();
    if (!own.ok()) return;
    exe = std::move(*own);
  }
  const std::string prefix = package_prefix(*exe);
  UniqueFd dir(::open(exe->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Nothing can be removed from a folder this user may not write (a system
  // install): its listing is not read at all.
  if (!dir || ::faccessat(dir.get(), ".", W_OK, AT_EACCESS) != 0) return;
  UniqueFd copy(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
  DIR* listing = copy ? ::fdopendir(copy.get()) : nullptr;
  if (!listing) return;
  copy.release();  // the listing owns it now
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_package_name(entry->d_name, prefix)) continue;
    UniqueFd file(
        ::openat(dir.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {};
    struct stat named {};
    // Locked: an install in another instance is writing it.
    if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(file.get(), &held) != 0 ||
        !S_ISREG(held.st_mode))
      continue;
    // Only the file that was looked at goes, not one made under its name since.
    if (::fstatat(dir.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlinkat(dir.get(), entry->d_name, 0);
  }
  ::closedir(listing);
}

std::unique_ptr<ProgramHandOver> make_program_handover(std::optional<std::filesystem::path> exe,
                                                       std::function<void()> before_exit) {
  return std::make_unique<LinuxHandOver>(std::move(exe), std::move(before_exit));
}

std::string_view update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

}  // namespace mv
