// The web view's caret stops blinking, shown, after the desktop's blink
// timeout without input, as GTK's own fields do, and blinks again from the
// next key or button press in the view. The engine follows the desktop's
// blink settings but not its timeout, and a blinking caret keeps its frame
// clock running at 60 Hz.
#pragma once

#include <glib.h>

#include <memory>

typedef struct _GtkSettings GtkSettings;
typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _WebKitWebView WebKitWebView;

namespace mv {

class CaretBlinkTimeout {
 public:
  // The view must be in its window already (the settings are its screen's).
  static std::unique_ptr<CaretBlinkTimeout> attach(WebKitWebView* view);
  // Gives the blink setting back to the desktop.
  ~CaretBlinkTimeout();
  CaretBlinkTimeout(const CaretBlinkTimeout&) = delete;
  CaretBlinkTimeout& operator=(const CaretBlinkTimeout&) = delete;

 private:
  CaretBlinkTimeout(GtkWidget* view, GtkSettings* settings);
  void pressed(bool moves_caret);
  void stop();
  void wait_until(gint64 at_us);
  void timer_fired();
  static gboolean on_press(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_destroyed(GtkWidget*, gpointer self);
  static gboolean on_timer(gpointer self);

  GtkWidget* view_;        // the window's child; null once destroyed
  GtkSettings* settings_;  // its screen's, alive as long as the display
  gint64 last_press_us_ = 0;
  gint64 last_move_us_ = 0;
  gint64 stop_at_us_ = 0;  // when to stop, once the timeout has passed
  guint timer_ = 0;
  bool stopped_ = false;  // our own blink time is in force
};

}  // namespace mv
