// {"key": value, …} for coroutine bodies: g++ 12 cannot hold a braced
// initializer list in a coroutine frame ("array used as initializer").
#pragma once

#include <string_view>
#include <utility>

#include "base/json.h"

namespace mv {

namespace task_json_detail {
inline void add(Json&) {}
template <class V, class... Rest>
void add(Json& object, std::string_view key, V&& value, Rest&&... rest) {
  object[std::string(key)] = Json(std::forward<V>(value));
  add(object, std::forward<Rest>(rest)...);
}
}  // namespace task_json_detail

// Members in the order given.
template <class... KeysAndValues>
Json json_fields(KeysAndValues&&... keys_and_values) {
  Json object = Json::object();
  task_json_detail::add(object, std::forward<KeysAndValues>(keys_and_values)...);
  return object;
}

}  // namespace mv
