// Test helper: the arguments of an approved write, as the service sends them.
#pragma once

#include <string>

#include "base/json.h"

namespace mv::testing {

inline Json write_args(const std::string& path, const std::string& content,
                       const std::string& hash) {
  return Json{{"path", path}, {"content", content}, {"expectedHash", hash}};
}

}  // namespace mv::testing
