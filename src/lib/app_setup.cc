#include "lib/app_setup.h"

#include "lib/app_state.h"

namespace mv {

void app_setup(AppHandle& app) { app.manage(std::make_shared<AppState>()); }

}  // namespace mv
