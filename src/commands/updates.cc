/*
 * Turns the update commands into calls on the update facility. The program's settings pointer
 * becomes the facility's JSON settings, and program_update_environment gathers the running
 * version, the target, the client and a hand-over of the program that closes the run groups before
 * exit. check_update and install_update each build a fresh Updater and ask it for an update, then
 * either describe it or download and install it; the _with variants take settings and environment
 * as given.
 */
#include "commands/updates.h"

#include <functional>
#include <memory>
#include <optional>

#include "base/fatal_stop.h"
#include "config/app_config.h"

namespace mv {

namespace {

// The facility reads its settings in the form its manifest settings take.
Result<Json> settings_of(const UpdaterSettings* settings) {
  if (!settings) return error("The update settings are unusable: the updater is not set up");
  return updater_settings_json(*settings);
}

}  // namespace

UpdaterEnvironment program_update_environment(
    std::shared_ptr<HttpClient> client, std::shared_ptr<platform::RunGroupSupply> run_groups) {
  Result<Version> running = parse_version(package_info().version);
  // The build lets only a semantic version through as the project version.
  if (!running.ok()) fatal_stop(running.error());
  UpdaterEnvironment env;
  env.running = std::move(*running);
  env.target = std::string(update_target());
  env.client = std::move(client);
  std::function<void()> before_exit;
  // The lambda takes ownership of the run groups, so they stay alive until the hand-over calls it.
  if (run_groups) before_exit = [groups = std::move(run_groups)] { groups->close(); };
  env.handover = make_program_handover(std::nullopt, std::move(before_exit));
  return env;
}

Result<Json> check_update_with(const Json& settings, UpdaterEnvironment env) {
  MV_ASSIGN_OR_RETURN(Updater updater, Updater::create(settings, std::move(env)));
  MV_ASSIGN_OR_RETURN(std::optional<AvailableUpdate> update, updater.check());
  if (!update) return Json();
  Json info = Json::object();
  // Missing notes become JSON null, so an offered update's answer carries both keys.
  info["notes"] = update->notes ? Json(*update->notes) : Json();
  info["version"] = update->version;
  return info;
}

Result<Json> install_update_with(const Json& settings, UpdaterEnvironment env) {
  MV_ASSIGN_OR_RETURN(Updater updater, Updater::create(settings, std::move(env)));
  MV_ASSIGN_OR_RETURN(std::optional<AvailableUpdate> update, updater.check());
  if (!update) return error("No update available");
  MV_TRY(updater.download_and_install(*update));
  // Only a hand-over that keeps the process (a test's) gets here.
  return Json();
}

Result<Json> check_update(const UpdateInputs& inputs) {
  MV_ASSIGN_OR_RETURN(Json s, settings_of(inputs.settings));
  // No run groups are passed here, since only an install hands the process over.
  return check_update_with(s, program_update_environment(inputs.client));
}

Result<Json> install_update(const UpdateInputs& inputs) {
  MV_ASSIGN_OR_RETURN(Json s, settings_of(inputs.settings));
  return install_update_with(s, program_update_environment(inputs.client, inputs.run_groups));
}

}  // namespace mv
