#include "shell/network_lockdown.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "config/identity.h"
#include "platform/gobject_ref.h"
#include "platform/owned_ref.h"
#include "platform/temp_folder.h"

namespace mv {

namespace {

constexpr const char* kSpeculativeFeatures[] = {"LinkPreconnect", "LinkPreconnectEarlyHints",
                                                "LinkDNSPrefetch", "LinkPrefetch"};

// The origin goes into a regular expression and a JSON text unescaped.
static_assert(std::string_view(kLocalOrigin).find_first_of(".*+?()[]{}|^$\\\"") ==
              std::string_view::npos);

// Block everything, then let the app's own origin through again.
std::string app_only_rules() {
  return std::string(R"JSON([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^)JSON") +
         kLocalOrigin + R"JSON(/"}, "action": {"type": "ignore-previous-rules"}}
])JSON";
}
// A new name whenever the rules change, so an old compiled list is never used.
constexpr const char* kFilterId = "app-only-1";

using FilterRef = platform::Owned<WebKitUserContentFilter, webkit_user_content_filter_unref>;

// Travels as the user data of each step's callback, which takes it back over.
struct Pending {
  platform::GObjectRef<WebKitUserContentManager> ucm;
  std::function<void(Status)> done;
  // The private folder the list was compiled in, when it had no store.
  std::optional<std::filesystem::path> temporary_store;
  platform::GObjectRef<WebKitUserContentFilterStore> store;
};

// Puts the filter in force (none: it could not be had, for `why`) and tells
// the caller.
void finish(std::unique_ptr<Pending> pending, FilterRef filter, const std::string& why = {}) {
  if (filter) webkit_user_content_manager_add_filter(pending->ucm.get(), filter.get());
  // The engine keeps the compiled list open: its name is no longer needed.
  if (pending->temporary_store) platform::remove_folder_tree(*pending->temporary_store);
  pending->done(filter ? ok_status() : Status(error(why)));
}

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw_err = nullptr;
  FilterRef filter(webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &raw_err));
  platform::Owned<GError, g_error_free> err(raw_err);
  std::string why;
  if (!filter) {
    why = std::string("the page's load filter could not be compiled and stored: ") +
          (err && err->message ? err->message : "unknown error");
  }
  finish(std::move(pending), std::move(filter), why);
}

// The list compiled at an earlier start is taken as it is (compiling anew
// costs a round trip through the engine's compiler); a missing one, or one
// the engine no longer reads, is compiled and stored again.
void on_loaded(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  FilterRef filter(webkit_user_content_filter_store_load_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr));
  if (filter) return finish(std::move(pending), std::move(filter));
  const std::string rules_text = app_only_rules();
  platform::Owned<GBytes, g_bytes_unref> rules(g_bytes_new(rules_text.data(), rules_text.size()));
  webkit_user_content_filter_store_save(WEBKIT_USER_CONTENT_FILTER_STORE(store), kFilterId,
                                        rules.get(), nullptr, on_saved, pending.release());
}

}  // namespace

void turn_off_speculative_loads(WebKitSettings* settings) {
  platform::Owned<WebKitFeatureList, webkit_feature_list_unref> features(
      webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    for (const char* id : kSpeculativeFeatures) {
      if (std::strcmp(webkit_feature_get_identifier(feature), id) == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
}

void install_app_only_filter(WebKitUserContentManager* ucm,
                             const std::optional<std::filesystem::path>& store_dir,
                             std::function<void(Status)> done) {
  auto pending = std::make_unique<Pending>(
      Pending{platform::GObjectRef<WebKitUserContentManager>::share(ucm), std::move(done), {}, {}});
  std::filesystem::path dir;
  if (store_dir) {
    dir = *store_dir;
  } else {
    // Private to the user (mode 0700), so nobody else can swap the compiled
    // list; TMPDIR is read here, not once per process as GLib does.
    Result<std::filesystem::path> made =
        platform::make_private_temp_folder("marrowvale-ai-filter-");
    if (!made.ok()) {
      return finish(std::move(pending), {},
                    "the page's load filter could not be compiled: no private temporary folder: " +
                        made.error());
    }
    dir = *made;
    pending->temporary_store = dir;
  }
  pending->store = platform::GObjectRef<WebKitUserContentFilterStore>::adopt(
      webkit_user_content_filter_store_new(dir.c_str()));
  WebKitUserContentFilterStore* store = pending->store.get();
  webkit_user_content_filter_store_load(store, kFilterId, nullptr, on_loaded, pending.release());
}

}  // namespace mv
