/*
 * Answers whether a folder is a mount root from statx's mount-root attribute when the kernel
 * reports it. Otherwise it reads the calling thread's mountinfo and compares the unescaped fifth
 * field of each line with the path's exact text.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/mount_point.h"

namespace mv::platform {

namespace {

// mountinfo writes space, tab, newline and backslash in a path as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three more characters; \040 gives 0*64 + 4*8 + 0 = 32, a space. A first
    // digit above 3 would exceed one byte, so such text is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

bool listed_as_mount_point(std::string_view mountinfo, const std::filesystem::path& folder) {
  const std::string& want = folder.native();
  while (!mountinfo.empty()) {
    std::size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    // Fields: id, parent id, major:minor, root, mount point, ...
    std::size_t start = 0;
    for (int skip = 0; skip < 4 && start != std::string_view::npos; ++skip) {
      start = line.find(' ', start);
      if (start != std::string_view::npos) ++start;
    }
    // A line with fewer than five fields is skipped.
    if (start == std::string_view::npos) continue;
    // With no space after the field, the length wraps and substr takes the rest of the line.
    std::string_view point = line.substr(start, line.find(' ', start) - start);
    if (unescape(point) == want) return true;
  }
  return false;
}

Result<bool> is_mount_root(const std::filesystem::path& folder) {
  struct statx stx {};
  // AT_NO_AUTOMOUNT keeps the look from mounting an automount point.
  if (::statx(AT_FDCWD, folder.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &stx) != 0) {
    return error(std::string("cannot look at ") + folder.string() + ": " + std::strerror(errno));
  }
  // The mask says whether the kernel knows the attribute at all, and only then is a zero bit a
  // real no.
  if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Kernels before 5.8 leave the attribute out. thread-self: a thread may
  // have a mount namespace of its own.
  std::ifstream in("/proc/thread-self/mountinfo", std::ios::binary);
  if (!in) return error("cannot read the list of mounts");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  return listed_as_mount_point(text, folder);
}

}  // namespace mv::platform
