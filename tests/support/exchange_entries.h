// Swaps two names of the file system in one step, for race tests.
#pragma once

#include <filesystem>
#include <system_error>

namespace mv::testing {

// Both names stay present throughout (RENAME_EXCHANGE); the error when the
// file system or kernel refuses the exchange.
std::error_code exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace mv::testing
