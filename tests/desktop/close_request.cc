/*
 * Parses a decimal X window id and sends that window a WM_PROTOCOLS client message naming
 * WM_DELETE_WINDOW, over a connection to the default display that is opened and closed within the
 * call.
 */
#include "close_request.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace mv::testing {

bool request_window_close(const std::string& window_id) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(window_id.c_str(), &end, 10);
  // An empty id would parse as 0 with end already at the terminator, so it is rejected on its own;
  // trailing non-digits are rejected too.
  if (window_id.empty() || *end != '\0') return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes the data words longs, matching data.l below.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, id, False, NoEventMask, &event) != 0;
  // Closing the connection flushes the request.
  XCloseDisplay(display);
  return sent;
}

}  // namespace mv::testing
