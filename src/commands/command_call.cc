/*
 * Each argument reader forwards to the matching command_args reader with this call's arguments and
 * command name, so refusals name the command.
 */
#include "commands/command_call.h"

#include "commands/command_args.h"

namespace mv {

Result<std::string> CommandCall::text(std::string_view key) const {
  return arg_text(args_, key, command_);
}
Result<bool> CommandCall::flag(std::string_view key) const {
  return arg_bool(args_, key, command_);
}
Result<Json> CommandCall::json(std::string_view key) const {
  return arg_json(args_, key, command_);
}
Result<std::optional<std::string>> CommandCall::opt_text(std::string_view key) const {
  return arg_opt_text(args_, key, command_);
}
Result<std::optional<Json>> CommandCall::opt_json(std::string_view key) const {
  return arg_opt_json(args_, key, command_);
}

Result<std::shared_ptr<AppState>> CommandCall::state() const {
  // The pointer stays null until the state is registered. The refusal names the command, for
  // example "Application state is not ready for command `me`".
  if (!state_)
    return error("Application state is not ready for command `" + std::string(command_) + "`");
  return state_;
}

}  // namespace mv
