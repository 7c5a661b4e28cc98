/*
 * Makes the shell builder with its data folder set from the configured identifier, returning early
 * when creation fails.
 */
#include "shell/program_shell.h"

#include "config/app_config.h"
#include "platform/app_data_dir.h"

namespace mv {

Result<ShellBuilder> program_shell_builder(platform::Environment& environment) {
  MV_ASSIGN_OR_RETURN(ShellBuilder builder, ShellBuilder::create(environment));
  builder.data_folder(app_data_dir(environment, app_config().identifier));
  return builder;
}

}  // namespace mv
