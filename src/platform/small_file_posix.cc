#include <fstream>
#include <sstream>

#include "platform/small_file.h"

namespace mv::platform {

std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace mv::platform
