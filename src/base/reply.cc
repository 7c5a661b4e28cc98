/*
 * Delivers one page request's answer through its sender at most once.
 */
#include "base/reply.h"

#include <utility>

namespace mv {

Reply::Reply(Sender sender) : sender_(std::move(sender)) {}

Reply::~Reply() {
  if (sender_) send(error(kNoAnswer));
}

void Reply::send(Result<Json> answer) {
  if (!sender_) return;
  // The sender is taken out before it runs, so a send from inside it, or any later one, finds none
  // and returns.
  Sender s = std::move(sender_);
  sender_ = nullptr;
  s(std::move(answer));
}

void Reply::resolve(Json value) { send(std::move(value)); }

void Reply::reject(std::string text) { send(error(std::move(text))); }

}  // namespace mv
