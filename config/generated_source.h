// What the build steps that write C++ sources share: bytes as a literal, and
// an output rewritten only when it changed.
#pragma once

#include <string>
#include <string_view>

namespace mv {

// A C++ string literal holding exactly these bytes (its size is one more, the
// closing NUL), split into lines of about 100 characters.
std::string cpp_string_literal(std::string_view bytes);

// Writes text to path through a temporary file, and not at all when path
// already holds it, so an unchanged input rebuilds nothing.
bool write_if_changed(const std::string& path, std::string_view text);

}  // namespace mv
