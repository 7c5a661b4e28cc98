#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/service_manager.h"

namespace mv::platform {
namespace {

constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
// A manager that answers is quick; past this the run is bounded another way.
constexpr int kCallMs = 5000;

// The jobs the manager reported finished, with their results, as they arrive.
struct JobWatch {
  std::vector<std::pair<std::string, std::string>> removed;
  bool released = false;
};

void on_job_removed(GDBusConnection*, const char*, const char*, const char*, const char*,
                    GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uoss)"))) return;
  const char* job = nullptr;
  const char* result = nullptr;
  g_variant_get(parameters, "(u&o&s&s)", nullptr, &job, nullptr, &result);
  static_cast<JobWatch*>(data)->removed.emplace_back(job, result);
}

gboolean on_timeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

const ServiceManager* ServiceManager::session() {
  // Lives as long as the process: dropping the bus while the program exits gains nothing.
  static const ServiceManager* const manager = [] {
    // GIO would otherwise try to launch a bus of its own.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    if ((!address || !*address) &&
        !(runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored)))
      return static_cast<ServiceManager*>(nullptr);
    return on(GObjectRef<GDBusConnection>::adopt(
                  g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)))
        .release();
  }();
  return manager;
}

std::unique_ptr<ServiceManager> ServiceManager::at_address(const std::string& address) {
  return on(GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr)));
}

std::unique_ptr<ServiceManager> ServiceManager::on(GObjectRef<GDBusConnection> bus) {
  if (!bus) return nullptr;
  GVariant* owned = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kManagerName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
  if (!owned) return nullptr;
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (!has_owner) return nullptr;
  return std::unique_ptr<ServiceManager>(new ServiceManager(std::move(bus)));
}

bool ServiceManager::start_scope(const std::string& unit, pid_t pid, std::uint64_t tasks,
                                 std::uint64_t memory) const {
  // The job's end is delivered to a context of this call alone, so no other loop
  // (the window's) runs code of the runner.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  JobWatch watch;
  // Subscribed before the call: the job can end before its reply is read.
  guint subscription = g_dbus_connection_signal_subscribe(
      bus_.get(), kManagerName, kManagerInterface, "JobRemoved", kManagerPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_job_removed, &watch,
      [](gpointer data) { static_cast<JobWatch*>(data)->released = true; });

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
  GVariantBuilder pids;
  g_variant_builder_init(&pids, G_VARIANT_TYPE("au"));
  g_variant_builder_add(&pids, "u", static_cast<guint32>(pid));
  g_variant_builder_add(&properties, "(sv)", "PIDs", g_variant_builder_end(&pids));
  g_variant_builder_add(&properties, "(sv)", "TasksMax", g_variant_new_uint64(tasks));
  g_variant_builder_add(&properties, "(sv)", "MemoryMax", g_variant_new_uint64(memory));
  // Removed when it ends even after a failure (an out-of-memory kill).
  g_variant_builder_add(&properties, "(sv)", "CollectMode",
                        g_variant_new_string("inactive-or-failed"));
  GVariantBuilder auxiliary;
  g_variant_builder_init(&auxiliary, G_VARIANT_TYPE("a(sa(sv))"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus_.get(), kManagerName, kManagerPath, kManagerInterface, "StartTransientUnit",
      g_variant_new("(ssa(sv)a(sa(sv)))", unit.c_str(), "fail", &properties, &auxiliary),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);

  std::optional<bool> started;
  if (reply) {
    const char* job = nullptr;
    g_variant_get(reply, "(&o)", &job);
    std::string job_path = job;
    g_variant_unref(reply);
    bool timed_out = false;
    GSource* timer = g_timeout_source_new(kCallMs);
    g_source_set_callback(timer, on_timeout, &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!started && !timed_out) {
      for (const auto& [removed, result] : watch.removed)
        if (removed == job_path) started = result == "done";
      if (!started) g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
  // The subscription lets go of `watch` only from this context.
  while (!watch.released) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return started.value_or(false);
}

}  // namespace mv::platform
