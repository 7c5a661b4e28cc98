// What the native commands are given, built once by the setup hook: the
// service's address and client, the desktop, the environment, and the owners
// of the session, the allowed links and the local runs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/allowed_links.h"
#include "app/local_runs.h"
#include "app/session_store.h"
#include "http/http_client.h"
#include "platform/desktop.h"
#include "platform/environment.h"

namespace mv {

struct AppState : std::enable_shared_from_this<AppState> {
  // The session file lies in data_folder.
  explicit AppState(std::optional<std::filesystem::path> folder = std::nullopt)
      : data_folder(std::move(folder)),
        session(data_folder ? std::optional(*data_folder / "session") : std::nullopt) {}

  std::string base_url;  // never ends with "/"
  // The per-user folder named by the application identifier; none when unknown.
  std::optional<std::filesystem::path> data_folder;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<platform::Desktop> desktop;  // browser, folder chooser, approval prompt
  // The program's, handed down from its start; null only where no command reads it.
  std::shared_ptr<const platform::Environment> environment;

  SessionStore session;
  AllowedLinks allowed_links;
  LocalRuns local_runs;
};

}  // namespace mv
