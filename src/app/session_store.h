// The signed-in session: its value, the one writer of its file, and the
// sealing of the value for that file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/mutex.h"
#include "base/task_runtime.h"
#include "base/thread_annotations.h"
#include "platform/thread.h"

namespace mv {

class SessionStore {
 public:
  // file: where the value persists; none keeps it in memory only.
  explicit SessionStore(std::optional<std::filesystem::path> file = std::nullopt)
      : file_(std::move(file)) {}
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // The signed-in session; none when signed out.
  std::optional<std::string> current() const { return current_.get(); }
  const std::optional<std::filesystem::path>& file() const { return file_; }
  // Takes value as the session without writing the file (what a start found).
  void assume(std::optional<std::string> value) { current_.set(std::move(value)); }

  // Persists value (sealed; an empty file for none), then replaces the session
  // and runs on_change, both under the one writer lock. While owner holds this
  // store the call stops waiting for a slow keyring and the sealing writes the
  // file when it ends; without an owner it waits for the sealing.
  void set(std::optional<std::string> value, std::weak_ptr<const void> owner,
           const std::function<void()>& on_change);
  // Ends the session, with on_change, only while it is still `sent`.
  void expire(const std::optional<std::string>& sent, const std::function<void()>& on_change);

 private:
  void apply(std::string_view file_bytes, std::optional<std::string> value,
             const std::function<void()>& on_change) MV_REQUIRES(writer_);
  void write_late(std::uint64_t generation, std::string_view sealed);

  const std::optional<std::filesystem::path> file_;
  Guarded<std::optional<std::string>> current_;
  // Serialises set as a whole, so the file and current_ always end with the
  // same value; never held with a request in flight, nor while the keyring
  // is asked (sign_out takes it on the main thread).
  Mutex writer_;
  // One sealing of a session value at a time: two first sign-ins would each
  // create a key, and the file sealed with the replaced one would not open.
  Mutex sealing_;
  // Raised by every change of the session: a sealing that ends late writes
  // the file only if nothing changed meanwhile.
  std::uint64_t generation_ MV_GUARDED_BY(writer_) = 0;
  // Numbers the calls of set as they begin; the latest call applied. A
  // sign-in still waiting for the keyring does not undo a sign-out that
  // began after it.
  std::atomic<std::uint64_t> calls_{0};
  std::uint64_t call_applied_ MV_GUARDED_BY(writer_) = 0;
  // Where sealings run, so the caller can stop waiting for a slow keyring.
  ElasticPool sealing_pool_{platform::start_thread, 256 << 10};
};

// The session persisted in file: sealed or plain UTF-8, trimmed of Unicode
// white space; none when missing, unreadable, blank or unusable.
std::optional<std::string> read_persisted_session(const std::filesystem::path& file);

}  // namespace mv
