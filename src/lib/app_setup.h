// The setup hook: builds AppState once the window exists.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "config/fixed_addresses.h"
#include "lib/app_state.h"
#include "lib/http_client.h"

namespace mv {

// Registers the one AppState with the shell (the first registration wins);
// stops the program when the HTTP client cannot be built.
void app_setup(AppHandle& app);

// The base URL from MARROWVALE_API's value (null when unset): used when valid
// UTF-8, even empty, else the default; every trailing "/" removed.
std::string resolve_base_url(const char* env_value);

// What app_setup derives from the environment, given explicitly (tests).
struct AppStateInputs {
  std::string base_url;
  std::optional<std::filesystem::path> session_file;
  HttpClientOptions client;
  std::shared_ptr<platform::Desktop> desktop = nullptr;  // none: the real desktop
};

// Builds the state: reads the persisted session, creates the client.
Result<std::shared_ptr<AppState>> build_app_state(const AppStateInputs& inputs);

}  // namespace mv
