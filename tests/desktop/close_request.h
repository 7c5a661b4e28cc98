// Asking a window to close the way a window manager's close button does.
#pragma once

#include <string>

namespace mv::testing {

// Sends WM_DELETE_WINDOW to the X window with this id; false when it could not.
bool request_window_close(const std::string& window_id);

}  // namespace mv::testing
