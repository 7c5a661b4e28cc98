#include "shell/caret_blink.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace mv {

namespace {

constexpr char kBlinkTime[] = "gtk-cursor-blink-time";
// A blink phase ends at the first frame after its timer: half a frame late on
// average, at the 60 Hz the engine draws.
constexpr gint64 kPhaseLateUs = G_USEC_PER_SEC / 120;

bool desktop_blinks(GtkSettings* settings) {
  gboolean blink = FALSE;
  g_object_get(settings, "gtk-cursor-blink", &blink, nullptr);
  return blink != FALSE;
}

gint64 timeout_us(GtkSettings* settings) {
  gint seconds = 0;
  g_object_get(settings, "gtk-cursor-blink-timeout", &seconds, nullptr);
  return std::max<gint64>(seconds, 0) * G_USEC_PER_SEC;
}

// How long the caret shows (and then hides) in one blink: the engine halves
// GTK's cycle.
gint64 phase_us(GtkSettings* settings) {
  gint cycle_ms = 0;
  g_object_get(settings, kBlinkTime, &cycle_ms, nullptr);
  return std::max<gint64>(cycle_ms, 1) * 1000 / 2 + kPhaseLateUs;
}

}  // namespace

std::unique_ptr<CaretBlinkTimeout> CaretBlinkTimeout::attach(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  std::unique_ptr<CaretBlinkTimeout> out(
      new CaretBlinkTimeout(widget, gtk_widget_get_settings(widget)));
  // Connected ahead of the engine's own handlers (they run last), so every
  // press is seen, whether the page takes it or not.
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_press), out.get());
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), out.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(on_view_destroyed), out.get());
  // Until the first press nothing tells when the page put its caret where it
  // is, so the caret it focuses first shows steadily: the engine starts the
  // blinking of a caret that moves with the cycle then in force.
  if (desktop_blinks(out->settings_)) out->stop();
  return out;
}

CaretBlinkTimeout::CaretBlinkTimeout(GtkWidget* view, GtkSettings* settings)
    : view_(view), settings_(settings) {}

CaretBlinkTimeout::~CaretBlinkTimeout() {
  if (timer_) g_source_remove(timer_);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (stopped_) gtk_settings_reset_property(settings_, kBlinkTime);
}

// The setting is the whole process's: GTK's own fields here stop blinking
// after the same timeout anyway, and the approval dialogs run in a helper
// process of their own, so they keep the desktop's blinking.
void CaretBlinkTimeout::pressed(bool moves_caret) {
  last_press_us_ = g_get_monotonic_time();
  if (moves_caret) last_move_us_ = last_press_us_;
  stop_at_us_ = 0;
  // The engine blinks anew, with the desktop's cycle, from the caret's next move.
  if (stopped_) {
    stopped_ = false;
    gtk_settings_reset_property(settings_, kBlinkTime);
  }
  if (!timer_) wait_until(last_press_us_ + timeout_us(settings_));
}

void CaretBlinkTimeout::wait_until(gint64 at_us) {
  const gint64 left_ms = (at_us - g_get_monotonic_time() + 999) / 1000;
  timer_ =
      g_timeout_add(static_cast<guint>(std::clamp<gint64>(left_ms, 0, G_MAXINT)), on_timer, this);
}

void CaretBlinkTimeout::timer_fired() {
  timer_ = 0;
  const gint64 now = g_get_monotonic_time();
  // Presses meanwhile only moved the deadline: one wake-up per timeout, not per key.
  if (const gint64 deadline = last_press_us_ + timeout_us(settings_); now < deadline) {
    return wait_until(deadline);
  }
  // A desktop without blinking needs nothing of us until the next press.
  if (!desktop_blinks(settings_)) return;
  // The engine reads the cycle at each blink and, given one longer than the
  // time since its last, keeps the caret as it is without another frame. So
  // the change goes in halfway through a shown phase, counted from the press
  // that last moved the caret, which started its blinking shown.
  if (!stop_at_us_) {
    const gint64 phase = phase_us(settings_);
    const gint64 into_cycle = (now - last_move_us_) % (2 * phase);
    stop_at_us_ = now + (phase / 2 - into_cycle + 2 * phase) % (2 * phase);
    if (stop_at_us_ > now) return wait_until(stop_at_us_);
  }
  stop();
}

void CaretBlinkTimeout::stop() {
  stop_at_us_ = 0;
  stopped_ = true;
  g_object_set(settings_, kBlinkTime, G_MAXINT, nullptr);
}

gboolean CaretBlinkTimeout::on_press(GtkWidget*, GdkEvent* event, gpointer self) {
  // A modifier alone leaves the caret, and so its blinking, where it was.
  const bool modifier = event->type == GDK_KEY_PRESS && event->key.is_modifier;
  static_cast<CaretBlinkTimeout*>(self)->pressed(!modifier);
  return FALSE;
}

void CaretBlinkTimeout::on_view_destroyed(GtkWidget*, gpointer self) {
  static_cast<CaretBlinkTimeout*>(self)->view_ = nullptr;
}

gboolean CaretBlinkTimeout::on_timer(gpointer self) {
  static_cast<CaretBlinkTimeout*>(self)->timer_fired();
  return G_SOURCE_REMOVE;
}

}  // namespace mv
