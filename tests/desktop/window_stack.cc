/*
 * Opens its own Xlib connections to inspect how a window manager treats the test display's
 * windows. StandInWindow::open creates and maps a plain 900x700 top-level window and keeps that
 * connection open until the object is destroyed. wm_round_trip sets and then clears
 * _NET_WM_STATE_SKIP_PAGER on that window, and waits each time until the manager reports the
 * change back. window_facts and stacking_order each open a fresh connection, read properties of
 * any window id, and close it again. Every property read of 32-bit items goes through longs.
 */
#include "window_stack.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace mv::testing {

namespace {

// The header stores the connection as void*, so each use casts it back here.
Display* as_display(void* d) { return static_cast<Display*>(d); }

// The property's 32-bit items (XIDs, atoms, cardinals), or none.
std::vector<unsigned long> longs(Display* display, Window window, const char* name, Atom type) {
  Atom got_type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Reads from offset 0 up to 1 << 22 items without deleting the property. A missing property, a
  // different type or a format other than 32 leaves out empty.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 22, False,
                         type, &got_type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32: longs
    out.assign(values, values + count);
  }
  // Freed whether or not the format check passed, since Xlib may return data either way.
  if (data) XFree(data);
  return out;
}

// An absent _NET_WM_STATE reads as an empty list, so the answer is false.
bool has_state(Display* display, Window window, Atom state) {
  for (unsigned long s : longs(display, window, "_NET_WM_STATE", XA_ATOM))
    if (s == state) return true;
  return false;
}

// Builds the EWMH state request: l[0] is 1 to add or 0 to remove, l[1] is the state atom, and l[2]
// stays zero for no second property. It is sent to the root window with substructure masks so the
// manager receives it, and XFlush pushes it out without waiting for a reply.
void ask_state(Display* display, Window window, Atom state, bool add) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = add ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(state);
  event.xclient.data.l[3] = 1;  // as an application asks
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

}  // namespace

std::unique_ptr<StandInWindow> StandInWindow::open(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  // Returns nullptr when no display can be opened, for example when DISPLAY is unset.
  if (!display) return nullptr;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0,
                                      WhitePixel(display, DefaultScreen(display)));
  XStoreName(display, window, title.c_str());
  XMapWindow(display, window);
  // Waits until the server has processed the create, name and map requests, so other connections
  // can already use the id.
  XSync(display, False);
  return std::unique_ptr<StandInWindow>(new StandInWindow(display, window));
}

StandInWindow::~StandInWindow() {
  XDestroyWindow(as_display(display_), window_);
  XCloseDisplay(as_display(display_));
}

bool StandInWindow::wm_round_trip() {
  Display* display = as_display(display_);
  const Atom state = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
  // Both steps share one 60-second deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Adding and then removing leaves the state as it was. Each inner loop polls every 20 ms until
  // _NET_WM_STATE shows the requested value, and gives up with false past the deadline.
  for (bool add : {true, false}) {
    ask_state(display, window_, state, add);
    while (has_state(display, window_, state) != add) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

// Uses a separate connection, so any window id can be inspected. If the display cannot be opened,
// every fact keeps its default.
WindowFacts window_facts(unsigned long window) {
  WindowFacts facts;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return facts;
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    facts.instance = hint.res_name ? hint.res_name : "";
    facts.window_class = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  const auto icon = longs(display, window, "_NET_WM_ICON", XA_CARDINAL);
  // _NET_WM_ICON holds width, height, then the pixels. More than two items means a real image,
  // e.g. [16, 16, 256 pixels] gives 16.
  if (icon.size() > 2) facts.icon_width = static_cast<int>(icon[0]);
  Window parent = 0;
  // Without WM_TRANSIENT_FOR, transient_for stays 0.
  if (XGetTransientForHint(display, window, &parent)) facts.transient_for = parent;
  facts.modal = has_state(display, window, XInternAtom(display, "_NET_WM_STATE_MODAL", False));
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes)) facts.width = attributes.width;
  XCloseDisplay(display);
  return facts;
}

std::vector<unsigned long> stacking_order() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {};
  // The list the manager publishes on the root window. It is empty when there is no manager.
  auto order = longs(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  XCloseDisplay(display);
  return order;
}

}  // namespace mv::testing
