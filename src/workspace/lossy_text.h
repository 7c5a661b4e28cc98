// UTF-8 text from bytes that may not be UTF-8: each invalid sequence becomes
// U+FFFD, as the texts the service and the user see are always valid.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace mv {

std::string lossy_text(std::string_view bytes);
// A path as text.
std::string path_text(const std::filesystem::path& path);
// The first n Unicode scalar values of the text.
std::string first_scalars(std::string_view bytes, std::size_t n);
// The text without Unicode white space at either end.
std::string trim_white_space(std::string_view bytes);

}  // namespace mv
