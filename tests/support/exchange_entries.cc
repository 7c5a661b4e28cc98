/*
 * Swaps two paths in one atomic step with Linux renameat2 and RENAME_EXCHANGE, and reports a
 * refusal as errno in the generic category.
 */
#include "support/exchange_entries.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace mv::testing {

std::error_code exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  return {errno, std::generic_category()};
}

}  // namespace mv::testing
