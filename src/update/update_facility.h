// The update facility: reads the release manifest from the configured
// endpoint, compares its version with the running one, downloads the package,
// verifies its minisign signature and hands it over to the platform.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "http/http_client.h"
#include "platform/program_handover.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace mv {

// What the facility needs besides its settings object.
struct UpdaterEnvironment {
  Version running;
  std::string target;  // the manifest's platform key
  // The program's one client; every request sets the facility's own limits.
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<ProgramHandOver> handover;
};

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the text of the .minisig file
};

class Updater {
 public:
  // From the settings object {endpoints, pubkey, …}; fails when it cannot
  // be used (no endpoint, one that is not https, an unreadable key).
  static Result<Updater> create(const Json& settings, UpdaterEnvironment env);

  // The release on offer for this platform when it is newer than the running
  // version; none otherwise.
  Result<std::optional<AvailableUpdate>> check();

  // Downloads and verifies the package, then hands it over; returns only on
  // failure, with every file as it was.
  Status download_and_install(const AvailableUpdate& update);

 private:
  Updater() = default;
  Result<HttpResponse> get(const std::string& url, std::chrono::milliseconds limit) const;
  Result<Json> fetch_manifest(const std::string& endpoint);
  Result<std::optional<AvailableUpdate>> read_manifest(const Json& manifest) const;

  std::vector<std::string> endpoints_;
  MinisignKey key_{};
  UpdaterEnvironment env_;
};

}  // namespace mv
