// One native command call as its body sees it: the arguments read by key
// (a refusal names the key and the command), and shared owners of what the
// body may use, taken when the call arrived.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "config/app_config.h"

namespace mv {

class CommandCall {
 public:
  CommandCall(std::string_view command, const Json& args, std::shared_ptr<AppState> state,
              const UpdaterSettings* updater)
      : command_(command), args_(args), state_(std::move(state)), updater_(updater) {}

  std::string_view command() const { return command_; }
  Result<std::string> text(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  Result<Json> json(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<std::optional<Json>> opt_json(std::string_view key) const;

  // Fails while the setup hook has not registered the state.
  Result<std::shared_ptr<AppState>> state() const;
  // The update facility's settings; null when the program has none.
  const UpdaterSettings* updater() const { return updater_; }

 private:
  std::string_view command_;
  const Json& args_;
  std::shared_ptr<AppState> state_;
  const UpdaterSettings* updater_;
};

}  // namespace mv
