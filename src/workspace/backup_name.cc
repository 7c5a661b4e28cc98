/*
 * Joins the path's hex SHA-256 digest and the decimal time into a ".bak" name; time 5, for
 * example, gives "<digest>-5.bak".
 */
#include "workspace/backup_name.h"

#include "workspace/file_review.h"

namespace mv {

std::string backup_name(std::string_view path_as_sent, std::uint64_t unix_time_ns) {
  return sha256_hex(path_as_sent) + "-" + std::to_string(unix_time_ns) + ".bak";
}

}  // namespace mv
