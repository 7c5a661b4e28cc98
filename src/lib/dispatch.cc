#include "lib/dispatch.h"

namespace mv {

bool dispatch_command(InvokeRequest&, AppHandle&) { return false; }

}  // namespace mv
