// The constant data the shell starts with: identity, the one window, the
// content security policy, update settings, package information, icons.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "config/asset_table.h"

namespace mv {

struct WindowEntry {
  std::string_view label;
  std::string_view url;  // app-relative start page
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
};

struct UpdaterSettings {
  std::span<const std::string_view> endpoints;
  std::string_view pubkey;        // Base64 of a two-line minisign public-key file
  std::string_view install_mode;  // "passive"
};

struct PackageInfo {
  std::string_view name;
  std::string_view version;  // major.minor.patch, a semantic version
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::span<const WindowEntry> windows;
  std::string_view csp;
  std::string_view frontend_dist;  // relative to config/
  std::span<const std::string_view> bundle_icons;
  UpdaterSettings updater;
};

// The update facility's settings object: {endpoints, pubkey, windows: {installMode}}.
Json updater_settings_json(const UpdaterSettings& settings);

// The program's one configuration.
const AppConfig& app_config();
const PackageInfo& package_info();
// The window icon as PNG bytes, embedded at build time.
std::span<const std::uint8_t> default_window_icon();

// What the page may reach beyond the program's native commands. This shell
// offers the page no command of its own (no window, application, event,
// menu, path, image, resource, tray, web view or update operation), so the
// grant holds none; it names the one window and the one origin whose
// documents get the bridge at all.
struct ShellCommandGrant {
  std::string_view window;                     // the window label
  std::string_view local_origin;               // documents served from the asset table
  std::span<const std::string_view> commands;  // shell commands granted: none
};

const ShellCommandGrant& shell_command_grant();

// What the shell is built from.
struct AppContext {
  const AppConfig* config;
  AssetTable assets;
  const PackageInfo* package;
  std::span<const std::uint8_t> window_icon;  // PNG; empty or undecodable means no icon
  const ShellCommandGrant* grant;
};

// The program's own context around the given asset table; fails when the
// constant data is inconsistent (no window "main").
Result<AppContext> make_app_context(AssetTable assets);

}  // namespace mv
