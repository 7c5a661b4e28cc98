// The folder the user chose for the agent: the chooser's answer read,
// canonicalised and refused when it must never be handed over.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/utf8.h"
#include "platform/desktop.h"

namespace mv {

inline constexpr char kNoFolderPicker[] = "Cannot open folder picker";
inline constexpr char kRefusedFolder[] =
    "Choose a project folder, not a file system root, mount point, home or private application "
    "folder";

// The chooser's output as UTF-8 (invalid sequences as U+FFFD), white space
// trimmed at both ends, then every leading byte-order mark removed.
std::string clean_chooser_output(std::string_view out);

// The canonical path of the chosen folder, or "Folder unavailable", or the
// refusal of a folder without parent or on a mount point, below or named by a
// denied name, or the folder that home names (when home is given and opens).
Result<std::filesystem::path> check_chosen_folder(std::string_view chosen,
                                                  const std::optional<std::string>& home);

// Shows the chooser and waits for it. None: the user closed it without a folder.
Result<std::optional<std::filesystem::path>> pick_workspace_folder(
    platform::Desktop& desktop, const std::optional<std::string>& home);

}  // namespace mv
