// The rule for a harness task's identifier, which goes into routes unencoded.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace mv {

// The payload's "id" when it is a text of exactly 36 bytes, each a hexadecimal
// digit of either case or "-"; else "Invalid task identifier".
Result<std::string> check_task_id(const Json& payload);

}  // namespace mv
