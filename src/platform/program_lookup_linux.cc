/*
 * Answers the program lookup queries with POSIX calls: stat and faccessat decide whether a path
 * can be run, realpath resolves it, and each failure carries the errno the failing call left.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/program_lookup.h"

namespace mv::platform {

std::string search_path_variable(const Environment& environment) {
  return environment.get("PATH").value_or(std::string());
}

Status is_runnable_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno_error(errno);
  if (!S_ISREG(st.st_mode)) return error("not a regular file");
  // AT_EACCESS checks with the effective user and group ids, as exec would.
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno_error(errno);
  return ok_status();
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // realpath with a null buffer mallocs its answer, so free is the deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return errno_error(errno);
  return std::filesystem::path(resolved.get());
}

}  // namespace mv::platform
