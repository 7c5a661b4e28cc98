/*
 * Splits a path at each "/" into views of the caller's text.
 */
#include "base/path_split.h"

namespace mv {

std::vector<std::string_view> split_at_slashes(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // With no slash left, slash is npos and substr takes the rest, so the last name is always
    // pushed, even when empty.
    names.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

}  // namespace mv
