#include "platform/app_data_dir.h"

namespace mv {

std::optional<std::filesystem::path> app_data_dir_from(const char* xdg_data_home, const char* home,
                                                       std::string_view app_id) {
  // The XDG base-directory rules say a relative value is invalid and must be
  // ignored; a relative path would otherwise land in the working directory.
  if (xdg_data_home && xdg_data_home[0] == '/')
    return std::filesystem::path(xdg_data_home) / app_id;
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local/share" / app_id;
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir(const platform::Environment& environment,
                                                  std::string_view app_id) {
  const std::optional<std::string> xdg_data_home = environment.get("XDG_DATA_HOME");
  const std::optional<std::string> home = environment.get("HOME");
  return app_data_dir_from(xdg_data_home ? xdg_data_home->c_str() : nullptr,
                           home ? home->c_str() : nullptr, app_id);
}

}  // namespace mv
