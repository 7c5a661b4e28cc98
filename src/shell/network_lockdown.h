// Keeps the web view off the network: the page is served from the app scheme
// only, so the engine's own speculative connections and every load outside
// that scheme are turned off in the engine itself, beneath the page's policy.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "base/result.h"

namespace mv {

// Preconnect, DNS prefetch and prefetch: the engine runs them for <link>
// hints even where the content security policy forbids the load.
void turn_off_speculative_loads(WebKitSettings* settings);

// Loads the rule list that blocks every load but app://localhost/ from
// store_dir (compiling it there when it is missing or unreadable), or without
// one compiles it in a private temporary folder that goes once the list is
// in force; adds it to ucm. done(ok) once it is in force, done(the reason)
// when it could not be had. Runs on the GTK main context.
void install_app_only_filter(WebKitUserContentManager* ucm,
                             const std::optional<std::filesystem::path>& store_dir,
                             std::function<void(Status)> done);

}  // namespace mv
