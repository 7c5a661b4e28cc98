// The answer channel of one page request: answered exactly once, from any
// thread; the shell's sender carries the answer back to the main loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace mv {

// The answer of a call whose reply went unanswered.
inline constexpr char kNoAnswer[] = "The command ended without an answer";

class Reply {
 public:
  using Sender = std::function<void(Result<Json>)>;

  Reply() = default;
  explicit Reply(Sender sender);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // A reply dropped unanswered rejects the call, so no page promise hangs.
  ~Reply();

  void resolve(Json value);
  void reject(std::string text);
  void send(Result<Json> answer);
  bool answered() const { return !sender_; }

 private:
  Sender sender_;
};

// One native command call as the dispatcher receives it.
struct InvokeRequest {
  std::string command;
  Json args;  // always a JSON object
  Reply reply;
  // The size of the arguments' text as the page sent it; unknown: the most.
  std::size_t args_bytes = SIZE_MAX;
};

}  // namespace mv
