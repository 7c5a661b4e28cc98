#include "lib/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/session_protection.h"

namespace mv {

namespace {

// Session values are short tokens; a larger file is not ours and is not
// slurped into memory.
constexpr off_t kMaxSessionFileBytes = 1 << 20;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Replaces the file whole through a temporary sibling and rename, so a failed
// write never leaves a truncated session behind.
void write_session_file(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path dir = file.parent_path();
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  std::string tmp = (dir / ".session-XXXXXX").string();
  int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// What the session file is to hold for value. Never the value in the clear:
// without a secret store the file stays empty and the session lives in
// memory only.
std::string sealed_file_bytes(AppState& state, const std::optional<std::string>& value) {
  if (!value || !state.session_file) return {};
  std::lock_guard sealing(state.session_sealing);
  auto sealed = platform::protect_for_user(*value);
  return sealed.ok() ? std::move(*sealed) : std::string();
}

void apply_session(AppState& state, std::string_view file_bytes, std::optional<std::string> value) {
  if (state.session_file) write_session_file(*state.session_file, file_bytes);
  state.current_session.set(std::move(value));
  state.allowed_links.with([](auto& links) { links.clear(); });
  state.workspace.set(std::nullopt);
  state.local_stop->store(true);
}

// The text between the first and last non-White_Space code points; none when
// bytes are not well-formed UTF-8.
std::optional<std::string> trimmed_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t len = static_cast<int32_t>(bytes.size());
  int32_t first = -1, end = 0;
  for (int32_t i = 0; i < len;) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return std::nullopt;
    if (!u_isUWhiteSpace(c)) {
      if (first < 0) first = at;
      end = i;
    }
  }
  if (first < 0) return std::string();
  return std::string(bytes.substr(first, end - first));
}

std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO planted at the path must not stall start-up.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
  // Sealing may wait for the keyring (an unlock prompt): done before the
  // writer lock, so a sign-out meanwhile never stalls the main thread.
  const std::string bytes = sealed_file_bytes(state, value);
  std::lock_guard writer(state.session_writer);
  apply_session(state, bytes, std::move(value));
}

void expire_session(AppState& state, const std::optional<std::string>& sent) {
  std::lock_guard writer(state.session_writer);
  if (state.current_session.get() != sent) return;
  apply_session(state, {}, std::nullopt);
}

std::optional<std::string> read_persisted_session(const std::filesystem::path& file) {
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
  return trimmed;
}

}  // namespace mv
