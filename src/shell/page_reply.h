// The answer channel of one page request, over WebKit's script message reply.
#pragma once

#include <webkit2/webkit2.h>

#include "base/reply.h"

namespace mv {

// Answerable from any thread: the answer hops to the GTK main context, where
// the reply is resolved with the JSON text or rejected with the error text.
Reply make_page_reply(WebKitScriptMessageReply* reply, JSCContext* js);

}  // namespace mv
