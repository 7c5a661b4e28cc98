// The shell builder as the program makes it, for the program itself and for
// the tests and benchmarks that must start the shell the same way.
#pragma once

#include "base/result.h"
#include "platform/environment.h"
#include "shell/shell.h"

namespace mv {

// ShellBuilder::create, with the data folder the environment names; the caller
// adds the setup hook and the command handler.
Result<ShellBuilder> program_shell_builder(platform::Environment& environment);

}  // namespace mv
