// The program's JSON value. std::map objects keep keys sorted, so every
// object the native side writes has its keys in alphabetical order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/result.h"

namespace mv {

using Json = nlohmann::json;

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_json(const Json& value);

// Whether arrays and objects in text nest deeper than limit, found without
// parsing: writing and freeing JSON recurse per level, so over-deep input must
// be refused before it becomes a value.
bool json_nesting_exceeds(std::string_view text, int limit);

// Parses JSON text; none when it is not one complete JSON value.
std::optional<Json> parse_json(std::string_view text);

// Why a bounded parse gave no value: the code of its Error, compared with these.
// Nonzero, as an error code of zero would read as no error.
enum class JsonRefusal { kNotJson = 1, kTooManyValues };
std::error_code make_error_code(JsonRefusal refusal);

// Parses like parse_json, but refuses text holding more than max_values values
// (each scalar, array and object counts one) as soon as it meets the first
// one past the budget: parsed, "0," takes 16 bytes and "{}," some 80, so the
// size of the text alone does not bound the memory of its value.
Result<Json> parse_json_bounded(std::string_view text, std::size_t max_values);

// The member key of an object, or none when value is not an object or lacks it.
const Json* json_member(const Json& value, const char* key);

// The member key when it is a string; none otherwise, and none for no value.
const std::string* json_text_member(const Json& value, const char* key);
const std::string* json_text_member(const Json* value, const char* key);

}  // namespace mv

template <>
struct std::is_error_code_enum<mv::JsonRefusal> : std::true_type {};
