#include "shell/page_reply.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace mv {

// Engine-thread state: only ids and texts cross threads, never an engine object.
struct PageReplies::Held {
  explicit Held(std::shared_ptr<MainPoster> p) : poster(std::move(p)) {}

  void answer(std::uint64_t id, bool ok, const std::string& text) {
    MV_ASSERT_ENGINE_THREAD(poster->engine());
    auto it = replies.find(id);
    if (it == replies.end()) return;  // stopped meanwhile
    ReplyRef reply = std::move(it->second);
    replies.erase(it);
    // Values travel as the text of an error too, as a one-element JSON
    // array: a reply answered with a value needs a script context, and any
    // second script machine in this process (one of ours, or the engine's
    // context kept past its idle time) broke the engine's allocator once the
    // engine let its own go.
    std::string message = ok ? "[" + text + "]" : dump_json(text);
    webkit_script_message_reply_return_error_message(reply.get(), message.c_str());
  }

  const std::shared_ptr<MainPoster> poster;
  std::unordered_map<std::uint64_t, ReplyRef> replies;
  std::uint64_t next_id = 0;
};

namespace {

// What a Reply's sender carries: which reply, and the ticket to give back.
struct Slot {
  Slot(std::shared_ptr<PageReplies::Held> h, std::uint64_t i, std::optional<ArgsBudget::Ticket> t)
      : held(std::move(h)), id(i), ticket(std::move(t)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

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
    if (!sent) send(false, kNoAnswer);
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
  // engine answer it.
  held_->replies.clear();
}

void reject_page_request(WebKitScriptMessageReply* reply, std::string_view text) {
  std::string literal = dump_json(std::string(text));
  webkit_script_message_reply_return_error_message(reply, literal.c_str());
}

}  // namespace mv
