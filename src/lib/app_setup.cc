/*
 * Builds the program's shared AppState at start-up and registers it with the shell. app_setup
 * reads MARROWVALE_API through resolve_base_url and takes the session file from the app data
 * folder when there is one. It passes both to build_app_state, which reads the persisted session
 * and creates the HTTP client; a client that cannot be built stops the program.
 */
#include "lib/app_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal_stop.h"
#include "base/utf8.h"
#include "lib/session.h"

namespace mv {

std::string resolve_base_url(const char* env_value) {
  std::string url = env_value && is_valid_utf8(env_value) ? std::string(env_value)
                                                          : std::string(kDefaultServiceUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Result<std::shared_ptr<AppState>> build_app_state(const AppStateInputs& inputs) {
  auto state = std::make_shared<AppState>();
  state->base_url = inputs.base_url;
  while (!state->base_url.empty() && state->base_url.back() == '/') state->base_url.pop_back();
  state->session_file = inputs.session_file;
  if (state->session_file) state->current_session.set(read_persisted_session(*state->session_file));
  MV_ASSIGN_OR_RETURN(state->client, HttpClient::create(inputs.client));
  state->desktop = inputs.desktop ? inputs.desktop : platform::Desktop::create();
  return state;
}

void app_setup(AppHandle& app) {
  AppStateInputs inputs;
  if (app.app_data_dir()) inputs.session_file = *app.app_data_dir() / "session";
  inputs.base_url = resolve_base_url(std::getenv("MARROWVALE_API"));
  auto state = build_app_state(inputs);
  if (!state.ok()) {
    fatal_stop("Marrowvale AI cannot start its HTTP client: " + state.error());
  }
  app.manage(std::move(*state));
}

}  // namespace mv
