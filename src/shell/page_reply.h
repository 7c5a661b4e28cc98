// The answer channel of page requests, over WebKit's script message reply.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string_view>

#include "base/reply.h"
#include "platform/owned_ref.h"
#include "shell/args_budget.h"
#include "shell/main_poster.h"

namespace mv {

using ReplyRef = platform::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Holds the replies of requests in flight on the engine thread and answers
// them there, whichever thread answers. No script context is kept or made:
// the one a message arrived in belongs to the engine, which tears it down
// once the page has been idle for a while.
class PageReplies {
 public:
  // On the engine thread.
  explicit PageReplies(std::shared_ptr<MainPoster> poster);
  ~PageReplies();  // stop()
  PageReplies(const PageReplies&) = delete;
  PageReplies& operator=(const PageReplies&) = delete;

  // Engine thread, during the message handler: keeps reply until answered.
  // The ticket, if any, is given back once the answer is on its way.
  Reply hold(WebKitScriptMessageReply* reply,
             std::optional<ArgsBudget::Ticket> ticket = std::nullopt);
  // Engine thread: lets go of every reply still held; answers that come
  // later are dropped.
  void stop();

  struct Held;

 private:
  std::shared_ptr<Held> held_;
};

// Rejects at once, on the main thread. The text travels as a JSON string
// literal, which the bridge turns back into the exact text: WebKit's own
// error message is a C string and would end at the first NUL.
void reject_page_request(WebKitScriptMessageReply* reply, std::string_view text);

}  // namespace mv
