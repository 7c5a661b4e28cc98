// The hidden helper modes of the program's own executable, in which a child
// process shows one dialog and writes its outcome to standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/environment.h"

namespace mv::platform {

// The first argument that selects a helper mode, and the two modes.
inline constexpr std::string_view kHelperSwitch = "--mv-desktop-helper";
inline constexpr std::string_view kPickFolderMode = "pick-folder";
inline constexpr std::string_view kApprovalMode = "ask-approval";
// The one way the approval text reaches the helper.
inline constexpr char kReviewVariable[] = "MARROWVALE_REVIEW";

inline constexpr char kPickFolderTitle[] = "Choose the folder Marrowvale AI may work in";
inline constexpr char kApprovalTitle[] = "Marrowvale AI \u2014 approve action";

// What makes the dialogs the program's own on the desktop.
struct HelperLook {
  std::string_view window_class;       // as the main window's, which the desktop entry names
  std::span<const std::uint8_t> icon;  // PNG; empty or undecodable means none
};

// The exit status of the helper mode that argv selects; none for a normal
// start. After the mode may come the window the dialog belongs to, as
// ParentWindow::text() writes it. The approval text is read from environment.
std::optional<int> run_desktop_helper(int argc, char** argv, const HelperLook& look,
                                      const Environment& environment);

}  // namespace mv::platform
