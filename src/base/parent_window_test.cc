/*
 * Checks that parent-window handles turn into text and back, and that parse accepts only "x11:"
 * hex window ids and "wayland:" handles.
 */
#include "base/parent_window.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(ParentWindow, ReadsBackOnlyThePortalForms) {
  EXPECT_EQ(ParentWindow::x11(0x1a00003).text(), "x11:1a00003");
  EXPECT_EQ(ParentWindow::parse("x11:1a00003")->x11_window(), 0x1a00003ul);
  EXPECT_EQ(ParentWindow::parse("x11:0x1A00003"), ParentWindow::x11(0x1a00003));
  EXPECT_EQ(ParentWindow::parse("wayland:a1b2-c3")->wayland_handle(), "a1b2-c3");
  EXPECT_EQ(ParentWindow::parse("wayland:a1b2-c3")->x11_window(), std::nullopt);
  // Zero, a sign, trailing space, a capitalised prefix, a bare number, empty or whitespace-bearing
  // handles and other schemes all parse to nullopt.
  for (const char* bad : {"", "x11:", "x11:0", "x11:12g", "x11:-1", "x11:1 ", "X11:1", "1a00003",
                          "wayland:", "wayland:a b", "wayland:a\n", "win32:1"})
    EXPECT_EQ(ParentWindow::parse(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace mv
