// Handing the running program over to a verified update package: the package
// replaces the program's own executable and the new program starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace mv {

class ProgramHandOver {
 public:
  virtual ~ProgramHandOver() = default;
  // Fails with a text for the user when the executable cannot be replaced
  // (its folder is not writable by this user), so nothing is downloaded.
  virtual Status check_replaceable() = 0;
  // Removes stale packages, writes the package beside the executable, syncs
  // it, renames it over the executable, starts the new program detached, does
  // what was given to be done before the end, and ends this process with
  // status 0. Returns only on failure; the executable is then unchanged.
  virtual Status hand_over(std::span<const std::uint8_t> package) = 0;
};

// The real hand-over for the executable at `exe`, or for the running
// program's own when none is given. `before_exit` runs once the new program has
// started, right before this process ends without its destructors: what the
// program must not leave behind (the command runs' groups made ahead).
std::unique_ptr<ProgramHandOver> make_program_handover(
    std::optional<std::filesystem::path> exe = std::nullopt,
    std::function<void()> before_exit = nullptr);

// Removes the packages that installs ended by a kill left beside the
// executable (at `exe`, or the running program's own): its own name pattern
// only, and never one that a running install still writes.
void remove_stale_update_files(std::optional<std::filesystem::path> exe = std::nullopt);

// The manifest's name for this build's platform, e.g. "linux-x86_64".
std::string_view update_target();

}  // namespace mv
