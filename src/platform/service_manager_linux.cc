#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/owned_ref.h"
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

using OwnedVariant = Owned<GVariant, g_variant_unref>;
using OwnedError = Owned<GError, g_error_free>;

// `what` and the bus's own reason, which GIO may leave out.
Error bus_error(const char* what, const OwnedError& reason) {
  std::string text = what;
  if (reason && reason->message) text += std::string(": ") + reason->message;
  return error(std::move(text));
}

gboolean on_timeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

const Result<const ServiceManager*>& ServiceManager::session() {
  // Lives as long as the process: dropping the bus while the program exits gains nothing.
  static const Result<const ServiceManager*> manager = []() -> Result<const ServiceManager*> {
    // GIO would otherwise try to launch a bus of its own. GIO finds the bus in
    // the process's own environment, so the check must look there too, once, as
    // the bus is the process's.
    const std::shared_ptr<Environment> environment = Environment::of_process();
    const std::optional<std::string> address = environment->get("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> runtime = environment->get("XDG_RUNTIME_DIR");
    std::error_code ignored;
    if ((!address || address->empty()) &&
        !(runtime && std::filesystem::exists(std::filesystem::path(*runtime) / "bus", ignored)))
      return error("no session bus");
    GError* raw = nullptr;
    auto bus =
        GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    OwnedError reason(raw);
    if (!bus) return bus_error("the session bus cannot be reached", reason);
    MV_ASSIGN_OR_RETURN(std::unique_ptr<ServiceManager> found, on(std::move(bus)));
    return found.release();
  }();
  return manager;
}

Result<std::unique_ptr<ServiceManager>> ServiceManager::at_address(const std::string& address) {
  GError* raw = nullptr;
  auto bus = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  OwnedError reason(raw);
  if (!bus) return bus_error("the message bus cannot be reached", reason);
  return on(std::move(bus));
}

Result<std::unique_ptr<ServiceManager>> ServiceManager::on(GObjectRef<GDBusConnection> bus) {
  GError* raw = nullptr;
  OwnedVariant owned(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kManagerName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &raw));
  OwnedError reason(raw);
  if (!owned) return bus_error("the message bus does not answer", reason);
  gboolean has_owner = FALSE;
  g_variant_get(owned.get(), "(b)", &has_owner);
  if (!has_owner) return error("no service manager on the message bus");
  return std::unique_ptr<ServiceManager>(new ServiceManager(std::move(bus)));
}

Status ServiceManager::start_scope(const std::string& unit, pid_t pid, std::uint64_t tasks,
                                   std::uint64_t memory) const {
  // The job's end is delivered to a context of this call alone, so no other loop
  // (the window's) runs code of the runner.
  Owned<GMainContext, g_main_context_unref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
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
  GError* raw = nullptr;
  OwnedVariant reply(g_dbus_connection_call_sync(
      bus_.get(), kManagerName, kManagerPath, kManagerInterface, "StartTransientUnit",
      g_variant_new("(ssa(sv)a(sa(sv)))", unit.c_str(), "fail", &properties, &auxiliary),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &raw));
  OwnedError reason(raw);

  Status started = ok_status();
  if (!reply) {
    started = bus_error("the service manager refused the scope", reason);
  } else {
    const char* job = nullptr;
    g_variant_get(reply.get(), "(&o)", &job);
    std::string job_path = job;
    reply.reset();
    std::optional<std::string> job_result;
    bool timed_out = false;
    Owned<GSource, g_source_unref> timer(g_timeout_source_new(kCallMs));
    g_source_set_callback(timer.get(), on_timeout, &timed_out, nullptr);
    g_source_attach(timer.get(), context.get());
    while (!job_result && !timed_out) {
      for (const auto& [removed, result] : watch.removed)
        if (removed == job_path) job_result = result;
      if (!job_result) g_main_context_iteration(context.get(), TRUE);
    }
    g_source_destroy(timer.get());
    if (!job_result)
      started = error("the service manager did not start the scope in time");
    else if (*job_result != "done")
      started = error("the service manager's scope job ended as " + *job_result);
  }
  g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
  // The subscription lets go of `watch` only from this context.
  while (!watch.released) g_main_context_iteration(context.get(), TRUE);
  g_main_context_pop_thread_default(context.get());
  return started;
}

}  // namespace mv::platform
