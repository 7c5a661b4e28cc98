// The one state the native commands share, built once by the setup hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/selected_workspace.h"
#include "base/guarded.h"
#include "base/mutex.h"
#include "base/task_runtime.h"
#include "http/http_client.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/run_group_supply.h"

namespace mv {

struct AppState : std::enable_shared_from_this<AppState> {
  std::string base_url;  // never ends with "/"
  // The per-user folder named by the application identifier; none when unknown.
  std::optional<std::filesystem::path> data_folder;
  std::optional<std::filesystem::path> session_file;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<platform::Desktop> desktop;  // browser, folder chooser, approval prompt
  std::shared_ptr<const platform::Environment> environment = platform::Environment::of_process();

  Guarded<std::optional<std::string>> current_session;
  Guarded<std::set<std::string>> allowed_links;
  Guarded<std::optional<SelectedWorkspace>> workspace;

  std::shared_ptr<std::atomic<bool>> local_stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> local_busy{false};
  // Command runs' cgroups, made ahead and removed behind; its end waits for the removals.
  std::shared_ptr<platform::RunGroupSupply> run_groups =
      std::make_shared<platform::RunGroupSupply>();

  // Serialises set_session as a whole, so the file and current_session always
  // end with the same value; never held with a request in flight, nor while
  // the keyring is asked (sign_out takes it on the main thread).
  Mutex session_writer;
  // One sealing of a session value at a time: two first sign-ins would each
  // create a key, and the file sealed with the replaced one would not open.
  Mutex session_sealing;
  // Raised by every change of the session: a sealing that ends late writes
  // the file only if nothing changed meanwhile.
  std::uint64_t session_generation MV_GUARDED_BY(session_writer) = 0;
  // Numbers the calls of set_session as they begin; the latest call applied.
  // A sign-in still waiting for the keyring does not undo a sign-out that
  // began after it.
  std::atomic<std::uint64_t> session_calls{0};
  std::uint64_t session_call_applied MV_GUARDED_BY(session_writer) = 0;
  // Where sealings run, so the caller can stop waiting for a slow keyring.
  ElasticPool sealing_pool{256 << 10};
};

}  // namespace mv
