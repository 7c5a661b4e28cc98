// The setup hook: builds AppState once the window exists.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "base/app_handle.h"
#include "base/result.h"
#include "config/fixed_addresses.h"
#include "http/http_client.h"

namespace mv {

// Where the setup hook puts the one AppState for the command handler: the
// first registration wins. The shell runs the hook and the handler on its
// main thread, so no lock guards it.
class AppStateSlot {
 public:
  // False, keeping the one it holds, when a state was registered before.
  bool fill(std::shared_ptr<AppState> state);
  // Null until the setup hook has registered the state.
  const std::shared_ptr<AppState>& state() const { return state_; }

 private:
  std::shared_ptr<AppState> state_;
};

// The setup hook, its work begun at construction on a thread of its own: the
// session read (a Secret Service round trip when it is protected) and the
// HTTP client's creation run while GTK and the web process start; the hook
// waits for them, then registers the one AppState in the slot and with the
// shell, or stops the program when the HTTP client cannot be built. app_data_dir is the folder the
// shell's handle will hold. Construct it once the program writes its environment no more: the
// thread reads it (libcurl, OpenSSL).
class EarlyAppSetup {
 public:
  EarlyAppSetup(const std::optional<std::filesystem::path>& app_data_dir,
                std::shared_ptr<const platform::Environment> environment);
  void operator()(AppHandle& app, AppStateSlot& slot) const;

 private:
  std::shared_future<Result<std::shared_ptr<AppState>>> state_;
};

// The base URL from MARROWVALE_API's value (null when unset): used when valid
// UTF-8, even empty, else the default; every trailing "/" removed.
std::string resolve_base_url(const char* env_value);

// What the setup derives from the environment, given explicitly (tests).
struct AppStateInputs {
  std::string base_url;
  std::optional<std::filesystem::path> data_folder;  // holds the session file; none: memory only
  HttpClientOptions client;                          // its proxies are those the environment names
  std::shared_ptr<platform::Desktop> desktop = nullptr;  // none: the real desktop
  std::shared_ptr<const platform::Environment> environment = nullptr;
};

// Puts state in slot and hands it to the shell, which gives its desktop the
// window and ends its calls in flight as it goes.
void register_app_state(AppHandle& app, AppStateSlot& slot, const std::shared_ptr<AppState>& state);

// Ends what the calls in flight wait for outside the task runtime, as the
// shell goes: local runs are told to stop, dialogs end unanswered, requests
// fail and the HTTP client's thread ends.
void end_calls_in_flight(AppState& state);

// Builds the state: reads the persisted session, creates the client.
Result<std::shared_ptr<AppState>> build_app_state(const AppStateInputs& inputs);

}  // namespace mv
