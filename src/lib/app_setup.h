// The setup hook: builds AppState once the window exists.
#pragma once

#include "base/app_handle.h"

namespace mv {

// Registers the one AppState with the shell; always succeeds.
void app_setup(AppHandle& app);

}  // namespace mv
