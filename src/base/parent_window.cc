/*
 * Builds, parses and reads the parent-window text. X11 windows are stored as "x11:" with lowercase
 * hexadecimal digits, and Wayland handles as "wayland:" with the handle verbatim. parse() rebuilds
 * X11 text through x11(), so equal windows compare equal however their XID was written.
 */
#include "base/parent_window.h"

#include <charconv>
#include <cstdio>

namespace mv {

namespace {

constexpr std::string_view kX11 = "x11:";
constexpr std::string_view kWayland = "wayland:";

// An optional "0x" and then nothing but hex digits, nonzero. For example, "0x1A" gives 26, while
// "", "0x" and "0" give none.
std::optional<unsigned long> parse_xid(std::string_view hex) {
  if (hex.starts_with("0x")) hex.remove_prefix(2);
  unsigned long xid = 0;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), xid, 16);
  if (hex.empty() || ec != std::errc() || end != hex.data() + hex.size() || xid == 0)
    return std::nullopt;
  return xid;
}

// 1 to 256 bytes, each from '!' to '~'; any space, control byte or non-ASCII byte refuses.
bool printable_handle(std::string_view handle) {
  if (handle.empty() || handle.size() > 256) return false;
  for (char c : handle)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

ParentWindow ParentWindow::x11(unsigned long xid) {
  // Room for "0x", two digits per byte of the XID, and the terminator; "%lx" writes no prefix.
  char hex[2 + 2 * sizeof xid + 1];
  std::snprintf(hex, sizeof hex, "%lx", xid);
  return ParentWindow(std::string(kX11) + hex);
}

// The handle is taken as given; parse() is where a handle is checked.
ParentWindow ParentWindow::wayland(std::string_view exported_handle) {
  return ParentWindow(std::string(kWayland).append(exported_handle));
}

std::optional<ParentWindow> ParentWindow::parse(std::string_view text) {
  if (text.starts_with(kX11)) {
    auto xid = parse_xid(text.substr(kX11.size()));
    // Rebuilt rather than copied, so "x11:0x1A" is stored as "x11:1a".
    if (xid) return x11(*xid);
  } else if (text.starts_with(kWayland) && printable_handle(text.substr(kWayland.size()))) {
    // Wayland text is kept exactly as it came.
    return ParentWindow(std::string(text));
  }
  return std::nullopt;
}

std::optional<unsigned long> ParentWindow::x11_window() const {
  if (!text_.starts_with(kX11)) return std::nullopt;
  return parse_xid(std::string_view(text_).substr(kX11.size()));
}

std::optional<std::string> ParentWindow::wayland_handle() const {
  if (!text_.starts_with(kWayland)) return std::nullopt;
  return text_.substr(kWayland.size());
}

}  // namespace mv
