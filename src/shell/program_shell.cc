#include "shell/program_shell.h"

namespace mv {

Result<ShellBuilder> program_shell_builder(platform::Environment& environment) {
  return ShellBuilder::create(environment);
}

}  // namespace mv
