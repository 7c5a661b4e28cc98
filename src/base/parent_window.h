// The window a dialog of a helper process belongs to, in the form the
// desktop portals take: "x11:" and the window's XID in hexadecimal, or
// "wayland:" and a handle the compositor exported for the window. Neither
// is a secret: it names a window, nothing more.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv {

class ParentWindow {
 public:
  static ParentWindow x11(unsigned long xid);
  static ParentWindow wayland(std::string_view exported_handle);
  // None unless text is one of the two forms: an XID other than 0, or a
  // handle of printable ASCII.
  static std::optional<ParentWindow> parse(std::string_view text);

  // The XID, or none for a Wayland handle.
  std::optional<unsigned long> x11_window() const;
  // The exported handle, or none for an X11 window.
  std::optional<std::string> wayland_handle() const;
  const std::string& text() const { return text_; }
  bool operator==(const ParentWindow&) const = default;

 private:
  explicit ParentWindow(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace mv
