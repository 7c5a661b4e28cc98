/*
 * Reads one named argument from a command's JSON arguments by kind. Every reader looks the key up
 * through find, which treats arguments that are not an object as having no keys. The required
 * readers refuse a missing key, and the optional ones turn a missing key or null into none. Every
 * refusal is built by refuse, so each message reads "invalid args `key` for command `name`:
 * detail".
 */
#include "commands/command_args.h"

namespace mv {

namespace {

Error refuse(std::string_view key, std::string_view command, std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return error(std::move(text));
}

// Names the JSON kind that was found. For example, a number under "id" for "decide" gives "invalid
// args `id` for command `decide`: invalid type: number, expected a string".
Error wrong_type(std::string_view key, std::string_view command, const Json& got,
                 std::string_view expected) {
  return refuse(
      key, command,
      std::string("invalid type: ") + got.type_name() + ", expected " + std::string(expected));
}

// The value under key, or null when absent (args that are no object hold nothing).
const Json* find(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Error missing(std::string_view key, std::string_view command) {
  return refuse(key, command, "missing required key " + std::string(key));
}

}  // namespace

Result<std::string> arg_text(const Json& args, std::string_view key, std::string_view command) {
  const Json* v = find(args, key);
  if (!v) return missing(key, command);
  // A null under the key gets this far and is refused as the wrong type, not as missing.
  if (!v->is_string()) return wrong_type(key, command, *v, "a string");
  return v->get<std::string>();
}

Result<bool> arg_bool(const Json& args, std::string_view key, std::string_view command) {
  const Json* v = find(args, key);
  if (!v) return missing(key, command);
  if (!v->is_boolean()) return wrong_type(key, command, *v, "a boolean");
  return v->get<bool>();
}

Result<Json> arg_json(const Json& args, std::string_view key, std::string_view command) {
  const Json* v = find(args, key);
  if (!v) return missing(key, command);
  // Null is handed back here as a value, unlike in the optional readers.
  return *v;
}

Result<std::optional<std::string>> arg_opt_text(const Json& args, std::string_view key,
                                                std::string_view command) {
  const Json* v = find(args, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return wrong_type(key, command, *v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<Json>> arg_opt_json(const Json& args, std::string_view key,
                                         std::string_view /*command: every value is accepted*/) {
  const Json* v = find(args, key);
  if (!v || v->is_null()) return std::optional<Json>();
  return std::optional<Json>(*v);
}

}  // namespace mv
