// An environment for unit tests: the variables a test sets, and no others.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/environment.h"

namespace mv::testing {

class ScriptedEnvironment final : public platform::Environment {
 public:
  ScriptedEnvironment() = default;
  explicit ScriptedEnvironment(std::map<std::string, std::string> variables)
      : variables_(std::move(variables)) {}

  std::optional<std::string> get(const std::string& name) const override {
    std::lock_guard lock(mutex_);
    auto found = variables_.find(name);
    return found == variables_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  void set_if_unset(const std::string& name, const std::string& value) override {
    std::lock_guard lock(mutex_);
    variables_.try_emplace(name, value);
  }
  // What the user or another program would change meanwhile.
  void set(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    variables_[name] = value;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> variables_;
};

}  // namespace mv::testing
