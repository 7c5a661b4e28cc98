// The program's environment variables, read and set through one object that
// its users are handed, so that tests can script them.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace mv::platform {

class Environment {
 public:
  // The environment this process was started with, as it changes.
  static std::shared_ptr<Environment> of_process();
  virtual ~Environment() = default;

  // The variable's value; none when it is not set.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // Sets the variable unless it is set already, even to an empty value. Only
  // while no other thread runs: the C library's environment has no lock.
  virtual void set_if_unset(const std::string& name, const std::string& value) = 0;
};

}  // namespace mv::platform
