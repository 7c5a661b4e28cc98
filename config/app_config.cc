/*
 * Defines the program's fixed configuration as compile-time constants and hands it out by
 * reference. app_config, package_info and shell_command_grant return references to namespace-scope
 * constants, so callers may keep them for the program's whole run. make_app_context checks that
 * the window list and the grant agree on the single window "main", then bundles pointers to those
 * constants with the caller's asset table and the window icon. updater_settings_json turns the
 * update settings into the JSON object the update facility reads.
 */
#include "config/app_config.h"

#include <array>

#include "config/content_security_policy.h"
#include "config/fixed_addresses.h"
#include "config/identity.h"
#include "config/version.h"

namespace mv {

namespace {

constexpr std::array<WindowEntry, 1> kWindows{{{
    .label = "main",
    .url = "index.html",
    .title = kProductName,
    .width = 980,
    .height = 760,
    .min_width = 380,
    .min_height = 520,
}}};

constexpr std::array<std::string_view, 1> kUpdateEndpoints{kUpdateManifestUrl};

// Base64 of config/updater_minisign.pub; the secret half never enters the tree.
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjJDRkI3OTc1OTAwQjUwRgpSV1FQdFFCWmw3ZlBJ"
    "aFpiOU1pbkFma0h6bldFb1RRRG9QZmVKOGs0RWlUTUxWZkNoN1hRQ0dBOQo=";

constexpr std::array<std::string_view, 4> kBundleIcons{"icons/32x32.png", "icons/128x128.png",
                                                       "icons/icon.png", "icons/icon.ico"};

// The spans point into the arrays above, which have static storage, so they never dangle.
constexpr AppConfig kConfig{
    .product_name = kProductName,
    .version = kVersion,
    .identifier = kAppIdentifier,
    .windows = kWindows,
    .csp = kContentSecurityPolicy,
    .frontend_dist = "../ui",
    .bundle_icons = kBundleIcons,
    .updater = {.endpoints = kUpdateEndpoints, .pubkey = kUpdatePubkey, .install_mode = "passive"},
};

constexpr PackageInfo kPackage{
    .name = kProductName,
    .version = kVersion,
    .authors = "",
    .description = kPackageDescription,
    .package_name = kPackageName,
};

// The window label here must equal windows[0].label; make_app_context refuses to build a context
// otherwise.
constexpr ShellCommandGrant kGrant{.window = "main", .local_origin = kLocalOrigin, .commands = {}};

}  // namespace

const AppConfig& app_config() { return kConfig; }

const ShellCommandGrant& shell_command_grant() { return kGrant; }

// Copies every view into an owned string and nests the install mode under "windows" as
// "installMode".
Json updater_settings_json(const UpdaterSettings& settings) {
  Json endpoints = Json::array();
  for (auto e : settings.endpoints) endpoints.push_back(std::string(e));
  return Json{{"endpoints", std::move(endpoints)},
              {"pubkey", std::string(settings.pubkey)},
              {"windows", Json{{"installMode", std::string(settings.install_mode)}}}};
}

const PackageInfo& package_info() { return kPackage; }

Result<AppContext> make_app_context(AssetTable assets) {
  const AppConfig& config = app_config();
  // With a second window added, size 2 fails here before any other check runs.
  if (config.windows.size() != 1 || config.windows[0].label != "main") {
    return error("the configuration must hold exactly the one window \"main\"");
  }
  if (kGrant.window != config.windows[0].label) {
    return error("the permission grant must name the window \"main\"");
  }
  // Assets are moved in; config, package and grant are borrowed by pointer.
  return AppContext{&config, std::move(assets), &kPackage, default_window_icon(), &kGrant};
}

}  // namespace mv
