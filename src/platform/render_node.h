// Whether this machine has a GPU the web engine could composite on.
#pragma once

#include "base/result.h"

namespace mv::platform {

// Whether the kernel offers a DRM render node (/dev/dri/renderD*); false where
// there is no /dev/dri. The error is the system's reason the folder could not be read.
Result<bool> has_gpu_render_node();

}  // namespace mv::platform
