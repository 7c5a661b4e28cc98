#include "lib/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <string_view>
#include <system_error>

#include "base/utf8.h"
#include "platform/session_protection.h"

namespace mv {

namespace {

// Session values are short tokens; a larger file is not ours and is not
// slurped into memory.
constexpr off_t kMaxSessionFileBytes = 1 << 20;
// How long a sign-in waits for the keyring before it goes on without the
// sealed file; the sealing itself goes on and writes the file when it ends.
constexpr auto kSealingWait = std::chrono::seconds(1);
constexpr std::string_view kTempPrefix = ".session-";

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_and_sync(int fd, std::string_view bytes) {
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Where the folder refuses new names (a read-only folder holding a writable
// file), the file is rewritten in place: a sign-out must still persist.
void write_in_place(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }
  write_and_sync(fd, bytes);
}

// Replaces the file whole through a temporary sibling and rename, so a failed
// write never leaves a truncated session behind.
void write_session_file(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path dir = file.parent_path();
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  std::string tmp = (dir / (std::string(kTempPrefix) + "XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return write_in_place(file, bytes);
  if (!write_and_sync(fd, bytes)) {
    ::unlink(tmp.c_str());
    return;
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return write_in_place(file, bytes);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Temporaries a crash left between writing and renaming; never followed,
// only regular files of our own name pattern.
void remove_stale_temporaries(const std::filesystem::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* listing = ::fdopendir(dfd);
  if (!listing) {
    ::close(dfd);
    return;
  }
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name.size() != kTempPrefix.size() + 6 || !name.starts_with(kTempPrefix)) continue;
    struct stat st;
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(listing);
}

// One sealing handed to the sealing pool. The caller waits a bounded time;
// if it stops waiting, the pool writes the file itself when the keyring
// answers, provided the session has not changed since.
struct SealJob {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string sealed;  // empty when the value could not be sealed
  bool abandoned = false;
  std::uint64_t generation = 0;  // the session change it belongs to, once abandoned
};

std::string seal(AppState& state, const std::string& value) {
  std::lock_guard sealing(state.session_sealing);
  auto sealed = platform::protect_for_user(value);
  return sealed.ok() ? std::move(*sealed) : std::string();
}

// With session_writer held.
void apply_session(AppState& state, std::string_view file_bytes, std::optional<std::string> value) {
  ++state.session_generation;
  if (state.session_file) write_session_file(*state.session_file, file_bytes);
  state.current_session.set(std::move(value));
  state.allowed_links.with([](auto& links) { links.clear(); });
  state.workspace.set(std::nullopt);
  state.local_stop->store(true);
}

std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO planted at the path must not stall start-up.
  // O_NOFOLLOW: a link planted there would make any one-line file the cookie.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSessionFileBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > static_cast<size_t>(kMaxSessionFileBytes)) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

void set_session(AppState& state, std::optional<std::string> value) {
  // The file never holds a value in the clear: it stays empty until sealed.
  if (!value || !state.session_file) {
    std::lock_guard writer(state.session_writer);
    return apply_session(state, {}, std::move(value));
  }
  auto job = std::make_shared<SealJob>();
  // Only a state held by a shared pointer can be written to after this call
  // returns; any other makes the call wait for the sealing to end.
  std::weak_ptr<AppState> owner = state.weak_from_this();
  const bool can_leave = !owner.expired();
  state.sealing_pool.post([job, owner, can_leave, raw = &state, plain = *value] {
    std::shared_ptr<AppState> held = owner.lock();
    if (can_leave && !held) return;
    std::string bytes = seal(*raw, plain);
    {
      std::lock_guard lock(job->mu);
      if (!job->abandoned) {
        job->sealed = std::move(bytes);
        job->done = true;
        job->cv.notify_all();
        return;
      }
    }
    if (bytes.empty()) return;
    std::lock_guard writer(held->session_writer);
    if (held->session_generation == job->generation && held->session_file)
      write_session_file(*held->session_file, bytes);
  });
  {
    std::unique_lock lock(job->mu);
    if (can_leave) {
      job->cv.wait_for(lock, kSealingWait, [&] { return job->done; });
    } else {
      job->cv.wait(lock, [&] { return job->done; });
    }
  }
  std::lock_guard writer(state.session_writer);
  std::lock_guard lock(job->mu);
  if (job->done) return apply_session(state, job->sealed, std::move(value));
  job->abandoned = true;
  job->generation = state.session_generation + 1;
  apply_session(state, {}, std::move(value));
}

void expire_session(AppState& state, const std::optional<std::string>& sent) {
  std::lock_guard writer(state.session_writer);
  if (state.current_session.get() != sent) return;
  apply_session(state, {}, std::nullopt);
}

std::optional<std::string> read_persisted_session(const std::filesystem::path& file) {
  remove_stale_temporaries(file.parent_path());
  auto bytes = read_small_file(file);
  if (!bytes) return std::nullopt;
  std::string text;
  if (platform::is_protected(*bytes)) {
    auto plain = platform::unprotect_for_user(*bytes);
    if (!plain.ok()) return std::nullopt;
    text = std::move(*plain);
  } else {
    text = std::move(*bytes);
  }
  auto trimmed = trimmed_utf8(text);
  if (!trimmed || trimmed->empty()) return std::nullopt;
  return std::string(*trimmed);
}

}  // namespace mv
