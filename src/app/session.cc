#include "app/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <string_view>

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
  std::string sealed MV_GUARDED_BY(mu);  // empty when the value could not be sealed
  bool abandoned MV_GUARDED_BY(mu) = false;
  // The session change it belongs to, once abandoned; none when its value was
  // never applied.
  std::optional<std::uint64_t> generation MV_GUARDED_BY(mu);
};

std::string seal(AppState& state, const std::string& value) {
  MutexLock sealing(state.session_sealing);
  auto sealed = platform::protect_for_user(value);
  return sealed.ok() ? std::move(*sealed) : std::string();
}

void apply_session(AppState& state, std::string_view file_bytes, std::optional<std::string> value)
    MV_REQUIRES(state.session_writer) {
  ++state.session_generation;
  if (state.session_file) write_session_file(*state.session_file, file_bytes);
  state.current_session.set(std::move(value));
  state.allowed_links.with([](auto& links) { links.clear(); });
  state.workspace.set(std::nullopt);
  state.local_stop->store(true);
}

}  // namespace

void set_session(AppState& state, std::optional<std::string> value) {
  const std::uint64_t call = ++state.session_calls;
  // The file never holds a value in the clear: it stays empty until sealed.
  if (!value || !state.session_file) {
    MutexLock writer(state.session_writer);
    state.session_call_applied = std::max(state.session_call_applied, call);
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
    std::optional<std::uint64_t> generation;
    {
      MutexLock lock(job->mu);
      if (!job->abandoned) {
        job->sealed = std::move(bytes);
        job->done = true;
        job->cv.notify_all();
        return;
      }
      // Set with abandoned, never changed after.
      generation = job->generation;
    }
    if (bytes.empty()) return;
    MutexLock writer(held->session_writer);
    if (generation == held->session_generation && held->session_file)
      write_session_file(*held->session_file, bytes);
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
  MutexLock writer(state.session_writer);
  MutexLock lock(job->mu);
  if (call < state.session_call_applied) {
    // A later call has already decided; a sealing still running writes nothing.
    job->abandoned = true;
    job->generation = std::nullopt;
    return;
  }
  state.session_call_applied = call;
  if (job->done) return apply_session(state, job->sealed, std::move(value));
  job->abandoned = true;
  job->generation = state.session_generation + 1;
  apply_session(state, {}, std::move(value));
}

void expire_session(AppState& state, const std::optional<std::string>& sent) {
  MutexLock writer(state.session_writer);
  if (state.current_session.get() != sent) return;
  apply_session(state, {}, std::nullopt);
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
