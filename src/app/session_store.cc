#include "app/session_store.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <string_view>

#include "base/result.h"
#include "base/utf8.h"
#include "platform/private_file.h"
#include "platform/session_protection.h"

namespace mv {

namespace {

// Session values are short tokens; a larger file is not ours and is not
// slurped into memory.
constexpr std::size_t kMaxSessionFileBytes = 1 << 20;
// How long a sign-in waits for the keyring before it goes on without the
// sealed file; the sealing itself goes on and writes the file when it ends.
constexpr auto kSealingWait = std::chrono::seconds(1);
constexpr std::string_view kTempPrefix = ".session-";
// The file of no session, and of a value not (yet) sealed: it never holds a
// value in the clear.
constexpr std::string_view kNoSessionFile;

// Replaces the file whole, so a failed write never leaves a truncated session
// behind; failures leave the value in memory only.
void write_session_file(const std::filesystem::path& file, std::string_view bytes) {
  static_cast<void>(platform::make_private_folder(file.parent_path()));
  static_cast<void>(platform::replace_file(file, bytes, kTempPrefix));
}

// One sealing handed to the sealing pool. The caller waits a bounded time;
// if it stops waiting, the pool writes the file itself when the keyring
// answers, provided the session has not changed since.
struct SealJob {
  Mutex mu;
  std::condition_variable cv;
  bool done MV_GUARDED_BY(mu) = false;
  Result<std::string> sealed MV_GUARDED_BY(mu) = error("not sealed");
  bool abandoned MV_GUARDED_BY(mu) = false;
  // The session change it belongs to, once abandoned; none when its value was
  // never applied.
  std::optional<std::uint64_t> generation MV_GUARDED_BY(mu);
};

}  // namespace

void SessionStore::apply(std::string_view file_bytes, std::optional<std::string> value,
                         const std::function<void()>& on_change) {
  ++generation_;
  if (file_) write_session_file(*file_, file_bytes);
  current_.set(std::move(value));
  on_change();
}

void SessionStore::write_late(std::uint64_t generation, std::string_view sealed) {
  MutexLock writer(writer_);
  if (generation == generation_ && file_) write_session_file(*file_, sealed);
}

void SessionStore::set(std::optional<std::string> value, std::weak_ptr<const void> owner,
                       const std::function<void()>& on_change) {
  const std::uint64_t call = ++calls_;
  if (!value || !file_) {
    MutexLock writer(writer_);
    call_applied_ = std::max(call_applied_, call);
    return apply(kNoSessionFile, std::move(value), on_change);
  }
  auto job = std::make_shared<SealJob>();
  // Only a store whose owner is held by a shared pointer can be written to
  // after this call returns; any other makes the call wait for the sealing.
  const bool can_leave = !owner.expired();
  sealing_pool_.post([this, job, owner = std::move(owner), can_leave, plain = *value] {
    std::shared_ptr<const void> held = owner.lock();
    if (can_leave && !held) return;
    Result<std::string> sealed = [&] {
      MutexLock sealing(sealing_);
      return platform::protect_for_user(plain);
    }();
    std::optional<std::uint64_t> generation;
    {
      MutexLock lock(job->mu);
      if (!job->abandoned) {
        job->sealed = std::move(sealed);
        job->done = true;
        job->cv.notify_all();
        return;
      }
      // Set with abandoned, never changed after.
      generation = job->generation;
    }
    if (sealed.ok() && generation) write_late(*generation, *sealed);
  });
  {
    MutexLock lock(job->mu);
    auto done = [&]() MV_REQUIRES(job->mu) { return job->done; };
    if (can_leave) {
      lock.wait_for(job->cv, kSealingWait, done);
    } else {
      lock.wait(job->cv, done);
    }
  }
  MutexLock writer(writer_);
  MutexLock lock(job->mu);
  if (call < call_applied_) {
    // A later call has already decided; a sealing still running writes nothing.
    job->abandoned = true;
    job->generation = std::nullopt;
    return;
  }
  call_applied_ = call;
  if (job->done) {
    return apply(job->sealed.ok() ? std::string_view(*job->sealed) : kNoSessionFile,
                 std::move(value), on_change);
  }
  job->abandoned = true;
  job->generation = generation_ + 1;
  apply(kNoSessionFile, std::move(value), on_change);
}

void SessionStore::expire(const std::optional<std::string>& sent,
                          const std::function<void()>& on_change) {
  MutexLock writer(writer_);
  if (current_.get() != sent) return;
  apply(kNoSessionFile, std::nullopt, on_change);
}

std::optional<std::string> read_persisted_session(const std::filesystem::path& file) {
  platform::remove_stale_temporaries(file.parent_path(), kTempPrefix);
  // Never through a link: any one-line file of the user's would become the cookie.
  Result<std::string> read = platform::read_regular_file(file, kMaxSessionFileBytes);
  if (!read.ok()) return std::nullopt;
  std::string text;
  if (platform::is_protected(*read)) {
    auto plain = platform::unprotect_for_user(*read);
    if (!plain.ok()) return std::nullopt;
    text = std::move(*plain);
  } else {
    text = std::move(read).value();
  }
  auto trimmed = trimmed_utf8(text);
  if (!trimmed || trimmed->empty()) return std::nullopt;
  return std::string(*trimmed);
}

}  // namespace mv
