// The desktop side effects the commands ask for: a web address handed to the
// user's browser, the folder chooser and the Yes/No approval prompt.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/parent_window.h"
#include "base/result.h"

namespace mv::platform {

// What a dialog helper left behind once it ended.
struct HelperOutput {
  std::optional<int> exit_status = 0;  // none when a signal ended it
  std::string out;                     // all of its standard output, bytes as written
};

class Desktop {
 public:
  // The dialogs run as hidden helper modes of the running executable.
  static std::shared_ptr<Desktop> create();
  // The same, with the helper modes of another build of this program.
  static std::shared_ptr<Desktop> create(std::filesystem::path helper_program);
  virtual ~Desktop() = default;

  // The window the dialogs shown from now on stay above and are modal to;
  // called on any thread, before or while dialogs are shown.
  virtual void set_parent_window(ParentWindow parent) = 0;
  // Starts the default handler without waiting for it; fails with the system's text.
  virtual Status open_url(std::string_view url) = 0;
  // Shows the folder chooser and waits for it without limit; fails when the
  // helper cannot be started or its output cannot be read.
  virtual Result<HelperOutput> pick_folder() = 0;
  // Shows the Yes/No question with text and waits for the answer without limit;
  // fails as pick_folder does.
  virtual Result<HelperOutput> ask_approval(std::string_view text) = 0;
  // Ends the dialogs showing now and every one asked for later, as if their
  // helper had ended without an answer (the program is closing).
  virtual void end_dialogs() = 0;
};

}  // namespace mv::platform
