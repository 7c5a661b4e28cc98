#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/desktop.h"
#include "platform/desktop_helper.h"
#include "platform/helper_process.h"

namespace mv::platform {

namespace {

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(std::filesystem::path helper) : helper_(std::move(helper)) {}

  Status open_url(std::string_view url) override {
    if (url.find('\0') != std::string_view::npos) return error("the address holds a NUL byte");
    std::string uri(url);
    GError* err = nullptr;
    // GIO resolves the scheme's handler and spawns it with the exact URI as one
    // argument; no shell parses it.
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return ok_status();
    std::string text = err && err->message ? err->message : "no handler could be started";
    if (err) g_error_free(err);
    return error(std::move(text));
  }

  void set_parent_window(ParentWindow parent) override {
    MutexLock lock(mu_);
    parent_ = std::move(parent);
  }

  Result<HelperOutput> pick_folder() override {
    return run_child({helper_, helper_args(kPickFolderMode), {}}, &dialogs_);
  }

  Result<HelperOutput> ask_approval(std::string_view text) override {
    // The text travels only in the environment: no argument quoting can break it.
    return run_child({helper_, helper_args(kApprovalMode), {{kReviewVariable, std::string(text)}}},
                     &dialogs_);
  }

  void end_dialogs() override { dialogs_.end_all(); }

 private:
  // The window's handle names a window only, so it may go on the command line.
  std::vector<std::string> helper_args(std::string_view mode) {
    std::vector<std::string> args{std::string(kHelperSwitch), std::string(mode)};
    MutexLock lock(mu_);
    if (parent_) args.push_back(parent_->text());
    return args;
  }

  std::filesystem::path helper_;
  ChildGroup dialogs_;
  Mutex mu_;
  std::optional<ParentWindow> parent_ MV_GUARDED_BY(mu_);
};

}  // namespace

// /proc/self/exe names the running image even after an update replaced the file.
std::shared_ptr<Desktop> Desktop::create() { return create("/proc/self/exe"); }

std::shared_ptr<Desktop> Desktop::create(std::filesystem::path helper_program) {
  return std::make_shared<LinuxDesktop>(std::move(helper_program));
}

}  // namespace mv::platform
