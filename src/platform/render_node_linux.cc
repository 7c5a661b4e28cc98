/*
 * Lists /dev/dri and looks for an entry named renderD…; a missing folder means no GPU.
 */
#include <filesystem>
#include <system_error>

#include "platform/render_node.h"

namespace mv::platform {

Result<bool> has_gpu_render_node() {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/dev/dri", ec);
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) return error(ec);
  // increment(ec) is used instead of ++ so that a read error during the listing goes into ec,
  // which is returned after the loop, rather than throwing.
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(ec)) {
    if (entries->path().filename().string().starts_with("renderD")) return true;
  }
  if (ec) return error(ec);
  return false;
}

}  // namespace mv::platform
