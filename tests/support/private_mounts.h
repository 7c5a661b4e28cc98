// Mounts a test may make and the rest of the machine never sees: a thread of
// its own in a private mount namespace, gone with the thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace mv::testing {

// Runs fn on a new thread in a mount namespace of its own, in which
// bind(from, to) bind-mounts a folder. Answers the reason when the namespace
// cannot be had (not root), empty once fn has run.
using BindMount =
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::string in_private_mount_namespace(const std::function<void(const BindMount& bind)>& fn);

}  // namespace mv::testing
