// Finding the program a command names: on the search path only, never in the workspace.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace mv {

inline constexpr char kExecutableNotFound[] = "Executable not found on PATH outside the workspace";
inline constexpr char kNotRunnable[] = "Not a runnable file";
inline constexpr char kRunnableInWorkspace[] = "Runnable file inside the workspace";

// Keeps a candidate that is a runnable file (links followed) whose canonical path does
// not lie, component by component, under the workspace root; else why it is passed over.
Status keep_executable_candidate(const std::filesystem::path& candidate,
                                 const std::filesystem::path& root);

// The first kept candidate: the name in each folder of `search_path`, in order;
// kExecutableNotFound when none is kept.
Result<std::filesystem::path> find_executable(const std::filesystem::path& root,
                                              std::string_view executable,
                                              std::string_view search_path);

}  // namespace mv
