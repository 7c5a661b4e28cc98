// What a window manager made of the test display's windows: a stand-in for
// the program's main window, the order windows are stacked in and the
// properties a dialog carries.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mv::testing {

// A plain top-level X window, shown until destroyed.
class StandInWindow {
 public:
  static std::unique_ptr<StandInWindow> open(const std::string& title);
  ~StandInWindow();
  StandInWindow(const StandInWindow&) = delete;
  StandInWindow& operator=(const StandInWindow&) = delete;

  unsigned long id() const { return window_; }
  // Waits (bounded) until the window manager has handled every event that
  // reached it before: it answers a state change asked of this window.
  bool wm_round_trip();

 private:
  StandInWindow(void* display, unsigned long window) : display_(display), window_(window) {}
  void* display_;
  unsigned long window_;
};

struct WindowFacts {
  std::string instance, window_class;  // WM_CLASS
  int icon_width = 0;                  // of _NET_WM_ICON's first image; 0: none
  unsigned long transient_for = 0;     // WM_TRANSIENT_FOR
  bool modal = false;                  // _NET_WM_STATE_MODAL
  int width = 0;
};
WindowFacts window_facts(unsigned long window);

// The managed windows, bottom to top (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> stacking_order();

}  // namespace mv::testing
