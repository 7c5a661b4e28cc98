// The user's service manager, reached over D-Bus: it can hold a process tree in a
// transient scope with a cap on its processes and its memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/gobject_ref.h"

typedef struct _GDBusConnection GDBusConnection;

namespace mv::platform {

class ServiceManager {
 public:
  // The manager on the session bus, looked for once per process; why there is none
  // when there is no session bus (one is never launched for this) or no manager on it.
  static const Result<const ServiceManager*>& session();
  // The manager on the message bus at `address`, or why none answers there.
  static Result<std::unique_ptr<ServiceManager>> at_address(const std::string& address);

  // Starts the scope `unit` ("name.scope") holding `pid`, with at most `tasks`
  // processes and `memory` bytes; succeeds once the manager reports it started.
  Status start_scope(const std::string& unit, pid_t pid, std::uint64_t tasks,
                     std::uint64_t memory) const;

 private:
  explicit ServiceManager(GObjectRef<GDBusConnection> bus) : bus_(std::move(bus)) {}
  static Result<std::unique_ptr<ServiceManager>> on(GObjectRef<GDBusConnection> bus);
  GObjectRef<GDBusConnection> bus_;
};

}  // namespace mv::platform
