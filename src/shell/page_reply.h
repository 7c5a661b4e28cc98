// The answer channel of one page request, over WebKit's script message reply.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "base/reply.h"
#include "shell/args_budget.h"

namespace mv {

// Answerable from any thread: the answer hops to the GTK main context, where
// the reply is resolved with the JSON text or rejected with the error text.
// The ticket, if any, is given back once the answer is on its way.
Reply make_page_reply(WebKitScriptMessageReply* reply, JSCContext* js,
                      std::optional<ArgsBudget::Ticket> ticket = std::nullopt);

// Rejects at once, on the main thread. The text travels as a JSON string
// literal, which the bridge turns back into the exact text: WebKit's own
// error message is a C string and would end at the first NUL.
void reject_page_request(WebKitScriptMessageReply* reply, std::string_view text);

}  // namespace mv
