/*
 * Updater turns a settings object into a checked list of https endpoints and a minisign public
 * key. On check it fetches a manifest from the endpoints in order and reads the release for the
 * environment's target. download_and_install first asks the handover whether the program can be
 * replaced, then downloads the package through the same request builder, verifies the signature
 * over the exact bytes received, and only then hands them over. Every failure comes back as a
 * sentence that starts with one of the prefixes below.
 */
#include "update/update_facility.h"

#include <cctype>
#include <chrono>
#include <cstdint>

#include "platform/base64.h"

namespace mv {

namespace {

// Each error message begins with one of these prefixes, followed by the specific reason.
constexpr std::string_view kSettings = "The update settings are unusable: ";
constexpr std::string_view kManifest = "The update manifest ";
constexpr std::string_view kDownload = "Could not download the update: ";

// The facility's requests are its own: no program user agent, no cookie.
constexpr char kUserAgent[] = "marrowvale-ai-updater/2.3.1";
// A package of tens of megabytes on a slow line takes minutes; these only
// stop a transfer that never ends.
constexpr std::chrono::minutes kManifestLimit{2};
constexpr std::chrono::minutes kDownloadLimit{30};

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

// Checks run in a fixed order (endpoints, key, handover, client) and the first failure is
// returned, so settings of Json() report the missing endpoint even though the key is missing too.
Result<Updater> Updater::create(const Json& settings, UpdaterEnvironment env) {
  Updater u;
  const Json* endpoints =
      settings.is_object() && settings.contains("endpoints") ? &settings["endpoints"] : nullptr;
  // A non-empty array is required, and check relies on this: it dereferences the last error only
  // after the loop has tried at least one endpoint.
  if (!endpoints || !endpoints->is_array() || endpoints->empty()) {
    return error(std::string(kSettings) + "no update endpoint is configured");
  }
  // One non-string or non-https entry rejects the whole settings object, not just that entry.
  for (const Json& e : *endpoints) {
    if (!e.is_string() || !is_https(e.get<std::string>())) {
      return error(std::string(kSettings) + "an update endpoint is not an https address");
    }
    u.endpoints_.push_back(e.get<std::string>());
  }
  const Json* pubkey = settings.contains("pubkey") ? &settings["pubkey"] : nullptr;
  if (!pubkey || !pubkey->is_string()) {
    return error(std::string(kSettings) + "no update public key is configured");
  }
  auto key = parse_minisign_key_base64(pubkey->get<std::string>());
  if (!key.ok()) return error(std::string(kSettings) + "the update public key cannot be read");
  u.key_ = *key;
  if (!env.handover) return error(std::string(kSettings) + "this build cannot install updates");
  if (!env.client) return error(std::string(kSettings) + "the HTTP client is not set up");
  u.env_ = std::move(env);
  return u;
}

// No cookie is ever added here: the client keeps none of its own.
Result<HttpResponse> Updater::get(const std::string& url, std::chrono::milliseconds limit) const {
  // The request carries only the facility's own user agent and time limit, so no cookie travels
  // with it.
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.user_agent = kUserAgent;
  request.total_timeout = limit;
  return env_.client->send(std::move(request));
}

Result<Json> Updater::fetch_manifest(const std::string& endpoint) {
  const std::string fail = std::string(kManifest) + "could not be fetched: ";
  auto answer = get(endpoint, kManifestLimit);
  if (!answer.ok()) return error(fail + answer.error());
  // Any status outside 200 to 299 is reported with its number, e.g. "HTTP 404".
  if (answer->status < 200 || answer->status > 299) {
    return error(fail + "HTTP " + std::to_string(answer->status));
  }
  // A body cut short is refused before parsing, so half a manifest is never read.
  if (!answer->body_complete) return error(fail + "the answer ended early");
  auto manifest = parse_json(answer->body);
  // Valid JSON that is not an object, such as an array, is refused as well.
  if (!manifest || !manifest->is_object()) {
    return error(std::string(kManifest) + "is not a JSON object");
  }
  return std::move(*manifest);
}

Result<std::optional<AvailableUpdate>> Updater::read_manifest(const Json& manifest) const {
  const Json& version = manifest.contains("version") ? manifest["version"] : Json();
  if (!version.is_string()) return error(std::string(kManifest) + "has no version");
  auto offered = parse_version(version.get<std::string>());
  if (!offered.ok()) return error(std::string(kManifest) + "version " + offered.error());

  const std::string release = "has no release for " + env_.target;
  if (!manifest.contains("platforms") || !manifest["platforms"].is_object() ||
      !manifest["platforms"].contains(env_.target)) {
    return error(std::string(kManifest) + release);
  }
  const Json& entry = manifest["platforms"][env_.target];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
      !is_https(entry["url"].get<std::string>())) {
    return error(std::string(kManifest) + "release for " + env_.target +
                 " has no https download address");
  }
  if (!entry.contains("signature") || !entry["signature"].is_string()) {
    return error(std::string(kManifest) + "release for " + env_.target + " has no signature");
  }
  // The signature is decoded here only to reject bad Base64 early; it is checked against the
  // package in download_and_install.
  auto signature = platform::decode_base64(entry["signature"].get<std::string>());
  if (!signature.ok()) {
    return error(std::string(kManifest) + "release for " + env_.target +
                 " has a signature that is not Base64");
  }

  // The version is compared only after every check has passed, so a malformed manifest is an error
  // even when its release is not newer. An equal version, build metadata aside (2.3.1+build.7
  // against 2.3.1, for example), offers nothing.
  if (compare_versions(*offered, env_.running) <= 0) return std::optional<AvailableUpdate>();
  AvailableUpdate update;
  // The version is kept as the manifest's text, so build metadata and spelling survive.
  update.version = version.get<std::string>();
  // Notes that are absent, null or of another type all leave notes empty.
  if (manifest.contains("notes") && manifest["notes"].is_string()) {
    update.notes = manifest["notes"].get<std::string>();
  }
  update.url = entry["url"].get<std::string>();
  update.signature = std::move(*signature);
  return std::optional<AvailableUpdate>(std::move(update));
}

Result<std::optional<AvailableUpdate>> Updater::check() {
  // Endpoints in order; the first one that answers with a manifest decides.
  std::optional<Error> last;
  // The first endpoint that yields a JSON object decides. If that manifest then fails to read, the
  // error is returned without trying the next endpoint; only fetch failures fall through to the
  // next one.
  for (const std::string& endpoint : endpoints_) {
    auto manifest = fetch_manifest(endpoint);
    if (!manifest.ok()) {
      last = std::move(manifest).take_error();
      continue;
    }
    return read_manifest(*manifest);
  }
  // last is always set here, because create admits no empty endpoint list and every loop pass that
  // does not return sets it.
  return std::move(*last);
}

Status Updater::download_and_install(const AvailableUpdate& update) {
  // This runs before any download, so a program that cannot be replaced costs no transfer; the
  // handover's error is returned as it is.
  MV_TRY(env_.handover->check_replaceable());
  auto answer = get(update.url, kDownloadLimit);
  if (!answer.ok()) return error(std::string(kDownload) + answer.error());
  if (answer->status < 200 || answer->status > 299) {
    return error(std::string(kDownload) + "HTTP " + std::to_string(answer->status));
  }
  if (!answer->body_complete) {
    return error(std::string(kDownload) + "the package did not arrive whole");
  }
  // Verification runs over the exact bytes received, and the same span is handed over, so what was
  // verified is what gets installed.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer->body.data());
  std::span<const std::uint8_t> package(bytes, answer->body.size());
  if (Status verified = verify_minisign(key_, update.signature, package); !verified.ok()) {
    return error("The update's signature is not valid: " + verified.error());
  }
  return env_.handover->hand_over(package);
}

}  // namespace mv
