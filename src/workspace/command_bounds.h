// What bounds a command run, in the words that the approval prompt (after "Limit: ")
// and the run's result both use: only the bounds that this system applies.
#pragma once

#include <string>

#include "platform/process_tree_caps.h"

namespace mv {

std::string command_bounds_text(platform::TreeCaps caps);

}  // namespace mv
