#include "shell/page_reply.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/gobject_ref.h"

namespace mv {

namespace {

// One answer on its way to the main thread.
struct PendingAnswer {
  WebKitScriptMessageReply* reply;
  platform::GObjectRef<JSCContext> js;
  bool ok;
  std::string text;  // JSON text, or the error text
};

gboolean deliver_answer(gpointer data) {
  auto* answer = static_cast<PendingAnswer*>(data);
  if (!answer->reply) return G_SOURCE_REMOVE;
  if (answer->ok) {
    // The JSON text travels as one string that the bridge hands to JSON.parse:
    // data never becomes source code, and a flat string is the cheapest value
    // for the engine to carry across.
    auto value = platform::GObjectRef<JSCValue>::adopt(
        jsc_value_new_string(answer->js.get(), answer->text.c_str()));
    webkit_script_message_reply_return_value(answer->reply, value.get());
  } else {
    reject_page_request(answer->reply, answer->text);
  }
  return G_SOURCE_REMOVE;
}

void free_answer(gpointer data) {
  auto* answer = static_cast<PendingAnswer*>(data);
  if (answer->reply) webkit_script_message_reply_unref(answer->reply);
  delete answer;
}

// Every WebKit call happens on the GTK main context, whichever thread answers.
void post_answer(WebKitScriptMessageReply* reply, platform::GObjectRef<JSCContext> js, bool ok,
                 std::string text) {
  auto* answer = new PendingAnswer{reply, std::move(js), ok, std::move(text)};
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_answer, answer, free_answer);
}

}  // namespace

void reject_page_request(WebKitScriptMessageReply* reply, std::string_view text) {
  std::string literal = dump_json(std::string(text));
  webkit_script_message_reply_return_error_message(reply, literal.c_str());
}

Reply make_page_reply(WebKitScriptMessageReply* reply, JSCContext* js,
                      std::optional<ArgsBudget::Ticket> ticket) {
  struct Refs {
    WebKitScriptMessageReply* reply;
    platform::GObjectRef<JSCContext> js;
    std::optional<ArgsBudget::Ticket> ticket;
  };
  webkit_script_message_reply_ref(reply);
  auto* held = new Refs{reply, platform::GObjectRef<JSCContext>::share(js), std::move(ticket)};
  auto refs = std::shared_ptr<Refs>(held, [](Refs* r) {
    // Reached only if the sender is dropped uncalled, which Reply never does.
    if (r->reply) {
      post_answer(r->reply, std::move(r->js), false, "The command ended without an answer");
    }
    delete r;
  });
  return Reply([refs](Result<Json> answer) {
    bool ok = answer.ok();
    std::string text = ok ? dump_json(answer.value()) : answer.error();
    post_answer(std::exchange(refs->reply, nullptr), std::move(refs->js), ok, std::move(text));
    refs->ticket.reset();
  });
}

}  // namespace mv
