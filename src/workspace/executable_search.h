// Finding the program a command names: on the search path only, never in the workspace.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace mv {

// Keeps a candidate that is a runnable file (links followed) whose canonical path does
// not lie, component by component, under the workspace root.
bool keep_executable_candidate(const std::filesystem::path& candidate,
                               const std::filesystem::path& root);

// The first kept candidate: the name in each folder of `search_path`, in order.
std::optional<std::filesystem::path> find_executable(const std::filesystem::path& root,
                                                     std::string_view executable,
                                                     std::string_view search_path);

}  // namespace mv
