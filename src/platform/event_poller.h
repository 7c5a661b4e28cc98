// Waits on many sockets at once and can be woken from any thread: one thread
// watches thousands of connections in flight and holds no thread per socket.
#pragma once

#include <memory>
#include <span>

#include "base/result.h"

namespace mv::platform {

class EventPoller {
 public:
  struct Ready {
    int socket;
    bool in, out, error;
  };

  static Result<std::unique_ptr<EventPoller>> create();
  ~EventPoller();
  EventPoller(const EventPoller&) = delete;
  EventPoller& operator=(const EventPoller&) = delete;

  // Watches socket for reading and/or writing, in place of what it was
  // watched for before; fresh: not watched yet, as far as the caller knows
  // (saves a call either way); else the system's reason. Any thread.
  Status watch(int socket, bool in, bool out, bool fresh);
  void forget(int socket);

  // Waits until a watched socket is ready or wake() was called, at most
  // timeout_ms (negative: no limit); the answers last until the next wait, and
  // a signal ends the wait with none. Else the system's reason. One thread only.
  Result<std::span<const Ready>> wait(int timeout_ms);
  // Ends the wait under way, or the next one. Any thread.
  void wake();

 private:
  struct State;
  explicit EventPoller(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether this process can open no more descriptors (its own limit or the
// system's): a failed connect says only that it could not connect.
bool out_of_descriptors();

}  // namespace mv::platform
