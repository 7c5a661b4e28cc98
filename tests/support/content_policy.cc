/*
 * Reads the policy file, skips blank and '#' lines, and joins the trimmed remaining lines with ";
 * ".
 */
#include "support/content_policy.h"

#include <sstream>

#include "support/temp_folder.h"

namespace mv::testing {

std::string configured_policy() {
  std::istringstream lines(read_file(MV_POLICY_FILE));
  std::string policy;
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    // Trims both ends: for "  a b\r", first is 2 and the last non-blank index is 4, so the length
    // is 3 and the result is "a b".
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    if (!policy.empty()) policy += "; ";
    policy += line;
  }
  return policy;
}

}  // namespace mv::testing
