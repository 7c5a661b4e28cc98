#include "shell/network_lockdown.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/gobject_ref.h"

namespace mv {

namespace {

constexpr const char* kSpeculativeFeatures[] = {"LinkPreconnect", "LinkPreconnectEarlyHints",
                                                "LinkDNSPrefetch", "LinkPrefetch"};

// Block everything, then let the app's own origin through again.
constexpr std::string_view kAppOnlyRules = R"JSON([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^app://localhost/"}, "action": {"type": "ignore-previous-rules"}}
])JSON";
// A new name whenever the rules change, so an old compiled list is never used.
constexpr const char* kFilterId = "app-only-1";

struct Pending {
  platform::GObjectRef<WebKitUserContentManager> ucm;
  std::function<void(bool)> done;
};

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  // The store and the pending call were handed to this callback.
  auto owned_store = platform::GObjectRef<GObject>::adopt(store);
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* err = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &err);
  if (filter) {
    webkit_user_content_manager_add_filter(pending->ucm.get(), filter);
    webkit_user_content_filter_unref(filter);
  } else {
    std::fprintf(stderr, "Marrowvale AI: the load filter could not be compiled: %s\n",
                 err && err->message ? err->message : "unknown error");
  }
  if (err) g_error_free(err);
  pending->done(filter != nullptr);
}

}  // namespace

void turn_off_speculative_loads(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* id : kSpeculativeFeatures) {
      if (std::strcmp(webkit_feature_get_identifier(feature), id) == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

void install_app_only_filter(WebKitUserContentManager* ucm, const std::filesystem::path& store_dir,
                             std::function<void(bool)> done) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  GBytes* rules = g_bytes_new_static(kAppOnlyRules.data(), kAppOnlyRules.size());
  webkit_user_content_filter_store_save(
      store, kFilterId, rules, nullptr, on_saved,
      new Pending{platform::GObjectRef<WebKitUserContentManager>::share(ucm), std::move(done)});
  g_bytes_unref(rules);
}

}  // namespace mv
