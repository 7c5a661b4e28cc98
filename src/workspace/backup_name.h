// The name of one safety backup of a workspace file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

// SHA-256 of the path exactly as the service sent it, "-", the time in nanoseconds
// since 1970 in decimal, ".bak".
std::string backup_name(std::string_view path_as_sent, std::uint64_t unix_time_ns);

}  // namespace mv
