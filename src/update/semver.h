// Semantic versions (semver.org 2.0.0) as release manifests write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mv {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};

// Strict form: three numbers without leading zeros, an optional pre-release
// part after "-" and an optional build part after "+" (read, then ignored).
Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as a is older than, as old as or newer than b,
// by semantic-version precedence.
int compare_versions(const Version& a, const Version& b);

}  // namespace mv
