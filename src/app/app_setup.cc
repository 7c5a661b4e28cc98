/*
 * Builds the one AppState the commands share and hands it to the shell. EarlyAppSetup resolves the
 * environment on the thread that constructs it, then builds the state on a detached thread with
 * its own stack and publishes the result through a shared future. Running the hook waits on that
 * future, stops the program if the build failed, and registers the state. Registration fills the
 * slot once; only the first fill hands the desktop the shell's window, while every registration
 * hooks shut-down to end calls in flight.
 */
#include "app/app_setup.h"

#include <future>
#include <memory>

#include "app/session.h"
#include "app/session_store.h"
#include "base/fatal_stop.h"
#include "base/parent_window.h"
#include "base/utf8.h"
#include "platform/thread.h"

namespace mv {

std::string resolve_base_url(const char* env_value) {
  std::string url = env_value && is_valid_utf8(env_value) ? std::string(env_value)
                                                          : std::string(kDefaultServiceUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Trims trailing "/" again because inputs can be given directly rather than through
// resolve_base_url, and AppState's base_url must not end with "/".
Result<std::shared_ptr<AppState>> build_app_state(const AppStateInputs& inputs) {
  auto state = std::make_shared<AppState>(inputs.data_folder);
  state->base_url = inputs.base_url;
  while (!state->base_url.empty() && state->base_url.back() == '/') state->base_url.pop_back();
  // A session is read only when a data folder gave the store a file.
  if (const auto& file = state->session.file())
    state->session.assume(read_persisted_session(*file));
  state->environment = inputs.environment;
  HttpClientOptions client = inputs.client;
  // With an environment, its proxy settings replace any proxies in the given options.
  if (state->environment) client.proxies = proxy_settings_of(*state->environment);
  // A client that cannot be created makes the whole build fail with its error.
  MV_ASSIGN_OR_RETURN(state->client, HttpClient::create(client));
  // A desktop that is passed in is used as it is; otherwise the real one is created.
  state->desktop = inputs.desktop ? inputs.desktop : platform::Desktop::create();
  return state;
}

namespace {

// Parsing the roots and reading the session need no more than a usual stack.
constexpr std::size_t kSetupStackBytes = 8u << 20;

// Runs on the constructing thread, so a later change to MARROWVALE_API does not reach the state.
AppStateInputs inputs_from_environment(const std::optional<std::filesystem::path>& app_data_dir,
                                       std::shared_ptr<const platform::Environment> environment) {
  AppStateInputs inputs;
  inputs.data_folder = app_data_dir;
  const std::optional<std::string> api = environment->get("MARROWVALE_API");
  inputs.base_url = resolve_base_url(api ? api->c_str() : nullptr);
  inputs.environment = std::move(environment);
  return inputs;
}

// A failed build goes to fatal_stop, which the header describes as stopping the program;
// registration is reached only with a built state.
void register_state(AppHandle& app, AppStateSlot& slot,
                    const Result<std::shared_ptr<AppState>>& state) {
  if (!state.ok()) {
    fatal_stop("Marrowvale AI cannot start its HTTP client: " + state.error());
  }
  register_app_state(app, slot, *state);
}

}  // namespace

// The first state stays; a later fill leaves it in place and answers false.
bool AppStateSlot::fill(std::shared_ptr<AppState> state) {
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

void register_app_state(AppHandle& app, AppStateSlot& slot,
                        const std::shared_ptr<AppState>& state) {
  // The shell hands the desktop its window, so the dialogs belong to it.
  if (slot.fill(state) && state->desktop) {
    app.on_window([desktop = state->desktop](const ParentWindow& window) {
      desktop->set_parent_window(window);
    });
  }
  // Holds only a weak pointer, so the hook does not keep the state alive and does nothing once it
  // is gone.
  app.on_shut_down([weak = std::weak_ptr<AppState>(state)] {
    if (auto held = weak.lock()) end_calls_in_flight(*held);
  });
}

// Stops local runs, ends dialogs, then shuts the client down; the desktop and the client are
// checked because either may be null.
void end_calls_in_flight(AppState& state) {
  state.local_runs.stop();
  if (state.desktop) state.desktop->end_dialogs();
  if (state.client) state.client->shut_down();
}

// The environment is read here, on the caller's thread.
EarlyAppSetup::EarlyAppSetup(const std::optional<std::filesystem::path>& app_data_dir,
                             std::shared_ptr<const platform::Environment> environment) {
  // The promise is shared with the thread so that it outlives this constructor.
  auto made = std::make_shared<std::promise<Result<std::shared_ptr<AppState>>>>();
  state_ = made->get_future().share();
  Status started = platform::start_thread(
      kSetupStackBytes, "", ThreadEnd::kDetached,
      [made, inputs = inputs_from_environment(app_data_dir, std::move(environment))] {
        made->set_value(build_app_state(inputs));
      });
  // If no thread starts, the error is set here so that the hook's wait still ends.
  if (!started.ok()) made->set_value(error("no thread for the setup: " + started.error()));
}

void EarlyAppSetup::operator()(AppHandle& app, AppStateSlot& slot) const {
  // get() blocks until the build thread has set its value; the shared future lets this const hook
  // run more than once.
  register_state(app, slot, state_.get());
}

}  // namespace mv
