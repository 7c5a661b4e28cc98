#include "commands/task_id.h"

#include "app/identifier_rules.h"

namespace mv {

Result<std::string> check_task_id(const Json& payload) {
  if (payload.is_object()) {
    auto it = payload.find("id");
    // The rule leaves only ASCII, so the id goes into a route unencoded.
    if (it != payload.end() && it->is_string() &&
        is_uuid_like_id(it->get_ref<const std::string&>()))
      return it->get<std::string>();
  }
  return error("Invalid task identifier");
}

}  // namespace mv
