#include "shell/page_reply.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/gobject_ref.h"

namespace mv {

// Engine-thread state: only ids and texts cross threads, never an engine object.
struct PageReplies::Held {
  explicit Held(std::shared_ptr<MainPoster> p) : poster(std::move(p)) {}

  void answer(std::uint64_t id, bool ok, const std::string& text) {
    MV_ASSERT_ENGINE_THREAD(poster->engine());
    auto it = replies.find(id);
    if (it == replies.end()) return;  // stopped meanwhile
    // Made at the first answer, once the page is up: one made before the
    // engine had compiled the load filter held that compile up for good.
    if (!js) js = platform::GObjectRef<JSCContext>::adopt(jsc_context_new());
    ReplyRef reply = std::move(it->second);
    replies.erase(it);
    if (ok) {
      // The JSON text travels as one string that the bridge hands to
      // JSON.parse: data never becomes source code, and a flat string is the
      // cheapest value for the engine to carry across.
      auto value =
          platform::GObjectRef<JSCValue>::adopt(jsc_value_new_string(js.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    } else {
      reject_page_request(reply.get(), text);
    }
  }

  const std::shared_ptr<MainPoster> poster;
  platform::GObjectRef<JSCContext> js;
  std::unordered_map<std::uint64_t, ReplyRef> replies;
  std::uint64_t next_id = 0;
};

namespace {

// What a Reply's sender carries: which reply, and the ticket to give back.
struct Slot {
  std::shared_ptr<PageReplies::Held> held;
  std::uint64_t id;
  std::optional<ArgsBudget::Ticket> ticket;
  bool sent = false;

  void send(bool ok, std::string text) {
    sent = true;
    held->poster->post(
        [held = held, id = id, ok, text = std::move(text)] { held->answer(id, ok, text); });
    ticket.reset();
  }
  // Reached only if the sender is dropped uncalled, which Reply never does.
  ~Slot() {
    if (!sent) send(false, "The command ended without an answer");
  }
};

}  // namespace

PageReplies::PageReplies(std::shared_ptr<MainPoster> poster)
    : held_(std::make_shared<Held>(std::move(poster))) {}

PageReplies::~PageReplies() { stop(); }

Reply PageReplies::hold(WebKitScriptMessageReply* reply, std::optional<ArgsBudget::Ticket> ticket) {
  MV_ASSERT_ENGINE_THREAD(held_->poster->engine());
  const std::uint64_t id = held_->next_id++;
  held_->replies.emplace(id, ReplyRef(webkit_script_message_reply_ref(reply)));
  auto slot = std::make_shared<Slot>(held_, id, std::move(ticket));
  return Reply([slot](Result<Json> answer) {
    bool ok = answer.ok();
    std::string text = ok ? dump_json(answer.value()) : answer.error();
    slot->send(ok, std::move(text));
  });
}

void PageReplies::stop() {
  MV_ASSERT_ENGINE_THREAD(held_->poster->engine());
  // Released here, on the engine thread: a reply let go unanswered makes the
  // engine answer it, and the context's machine must end where it began.
  held_->replies.clear();
  held_->js.reset();
}

void reject_page_request(WebKitScriptMessageReply* reply, std::string_view text) {
  std::string literal = dump_json(std::string(text));
  webkit_script_message_reply_return_error_message(reply, literal.c_str());
}

}  // namespace mv
