// Runs one child program to its end with no shell, standard input closed and
// both outputs captured on the calling thread.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/desktop.h"

namespace mv::platform {

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after argv[0]
  // Added to the program's own environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> env;
};

// Waits without limit; fails with the system's reason when the child cannot be
// started or its output cannot be read (or exceeds 1 MiB, when it is ended).
Result<HelperOutput> run_child(const ChildSpec& spec);

}  // namespace mv::platform
