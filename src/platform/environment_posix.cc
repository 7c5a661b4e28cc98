/*
 * Backs Environment with the C library's process environment, shared as one object by every
 * caller.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace mv::platform {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  // A third argument of 0 makes setenv keep any value already set.
  void set_if_unset(const std::string& name, const std::string& value) override {
    ::setenv(name.c_str(), value.c_str(), 0);
  }
};

}  // namespace

std::shared_ptr<Environment> Environment::of_process() {
  // Made on the first call; every later call returns the same instance.
  static const auto process = std::make_shared<ProcessEnvironment>();
  return process;
}

}  // namespace mv::platform
