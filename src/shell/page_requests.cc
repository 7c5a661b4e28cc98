// Page requests on their way to the command handler: the gate on the key, the
// window and the document, the arrival queue that keeps their order while
// large arguments parse on a worker, the hand-on, and the replies of requests
// that are dropped unanswered.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gobject_ref.h"
#include "shell/app_uri.h"
#include "shell/bridge.h"
#include "shell/page_reply.h"
#include "shell/shell_impl.h"

namespace mv {

namespace {

// Replies of requests without the right key are kept unanswered (releasing
// one would resolve the caller's promise); a flood keeps only this many.
constexpr std::size_t kMaxDroppedReplies = 64;

// The text of a string property, NUL bytes included; none for another type.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  auto value = platform::GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value.get())) {
    BytesRef bytes(jsc_value_to_string_as_bytes(value.get()));
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes.get(), &size);
    out.emplace(static_cast<const char*>(data), size);
  }
  return out;
}

// The text of a string property as UTF-8 bytes, NUL bytes included; null for
// another type. One copy, handed on as it is.
BytesRef bytes_property(JSCValue* object, const char* name) {
  auto value = platform::GObjectRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  return BytesRef(value && jsc_value_is_string(value.get())
                      ? jsc_value_to_string_as_bytes(value.get())
                      : nullptr);
}

std::string_view bytes_view(GBytes* bytes) {
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  return {static_cast<const char*>(data), size};
}

}  // namespace

Result<Json> Shell::Impl::Arrival::parse() {
  Result<Json> out = parse_invoke_args(bytes_view(args_text.get()));
  args_text.reset();
  return out;
}

bool Shell::Impl::shows_local_document() const {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return false;
  std::string_view origin = grant().local_origin;
  std::string_view text(uri);
  return text.starts_with(origin) && text.size() > origin.size() && text[origin.size()] == '/' &&
         is_app_uri(uri);
}

void Shell::Impl::hold_dropped(WebKitScriptMessageReply* reply) {
  MV_ASSERT_ENGINE_THREAD(engine());
  dropped.emplace_back(webkit_script_message_reply_ref(reply));
  // Letting the oldest go resolves it with undefined: no data, no command
  // run, so the sender learns nothing about the key; memory stays bounded.
  while (dropped.size() > kMaxDroppedReplies) dropped.pop_front();
}

void Shell::Impl::release_dropped() {
  MV_ASSERT_ENGINE_THREAD(engine());
  dropped.clear();
}

void Shell::Impl::hand_on_parsed() {
  MV_ASSERT_ENGINE_THREAD(engine());
  while (ready && !arrivals.empty() && arrivals.front()->args) {
    std::shared_ptr<Arrival> next = std::move(arrivals.front());
    arrivals.pop_front();
    if (!next->args->ok()) {
      next->reply.reject(next->args->error());
      continue;
    }
    InvokeRequest request{std::move(next->command), std::move(*next->args).value(),
                          std::move(next->reply), next->args_bytes};
    dispatch(request);
  }
}

void Shell::Impl::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  MV_ASSERT_ENGINE_THREAD(engine());
  // message and its context are the engine's, for this call only: what is
  // kept of them is copied out here.
  // Without the key the sender is not our bridge (another frame, a probe):
  // it gets nothing, not even an error.
  if (!jsc_value_is_object(message)) return hold_dropped(reply);
  auto key = string_property(message, "key");
  if (!key || !invoke_key_matches(invoke_key, *key)) return hold_dropped(reply);
  // The grant covers one window and the documents of the local origin only.
  if (grant().window != window_entry->label || !shows_local_document()) {
    return hold_dropped(reply);
  }

  auto command = string_property(message, "cmd");
  Status named = command
                     ? check_command_name(*command)
                     : Status(error("Invalid command request: the command name must be a text"));
  if (!named.ok()) return reject_page_request(reply, named.error());
  BytesRef args_text = bytes_property(message, "args");
  if (!args_text) return reject_page_request(reply, kArgsNotObject);
  const std::size_t size = g_bytes_get_size(args_text.get());
  if (Status sized = check_args_size(size); !sized.ok()) {
    return reject_page_request(reply, sized.error());
  }
  auto ticket = args_budget.take(size);
  if (!ticket) {
    return reject_page_request(
        reply,
        "Invalid command request: the calls still running already carry 128 MiB of "
        "arguments; try again once they have answered");
  }
  auto arrival = std::make_shared<Arrival>();
  arrival->command = std::move(*command);
  arrival->args_text = std::move(args_text);
  arrival->args_bytes = size;
  arrival->reply = replies.hold(reply, std::move(ticket));
  arrivals.push_back(arrival);
  if (size <= kInlineParseBytes) {
    arrival->args = arrival->parse();
    return hand_on_parsed();
  }
  // Parsed on a worker so the window stays live; the result comes back here.
  runtime.spawn([arrival, poster = poster, shell = std::weak_ptr<Impl*>(alive)] {
    auto parsed = std::make_shared<Result<Json>>(arrival->parse());
    poster->post([arrival, parsed, shell] {
      arrival->args = std::move(*parsed);
      if (auto self = shell.lock()) (*self)->hand_on_parsed();
    });
  });
}

void Shell::Impl::dispatch(InvokeRequest& request) {
  MV_ASSERT_ENGINE_THREAD(engine());
  bool handled = false;
  try {
    handled = handler && handler(request, handle);
  } catch (const std::exception& e) {
    if (!request.reply.answered()) request.reply.reject(std::string("Internal error: ") + e.what());
    return;
  } catch (...) {
    if (!request.reply.answered()) request.reply.reject("Internal error");
    return;
  }
  if (!handled && !request.reply.answered()) {
    request.reply.reject(std::string(kUnknownCommandPrefix) + request.command);
  }
}

}  // namespace mv
