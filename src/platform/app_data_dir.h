// The per-user folder where the program keeps its data.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.h"

namespace mv {

// $XDG_DATA_HOME (or $HOME/.local/share) + "/" + app_id; none when neither
// gives an absolute path. The folder is not created.
std::optional<std::filesystem::path> app_data_dir(const platform::Environment& environment,
                                                  std::string_view app_id);

// The same rule over given variable values (null when unset), for tests.
std::optional<std::filesystem::path> app_data_dir_from(const char* xdg_data_home, const char* home,
                                                       std::string_view app_id);

}  // namespace mv
