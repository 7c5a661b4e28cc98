// The PATH the tests were started with, where the workspace runs they make
// look their programs up.
#pragma once

#include <string>

#include "platform/environment.h"
#include "platform/program_lookup.h"

namespace mv::testing {

inline std::string process_search_path() {
  return platform::search_path_variable(*platform::Environment::of_process());
}

}  // namespace mv::testing
