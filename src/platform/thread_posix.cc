#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/thread.h"

namespace mv::platform {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // Named from inside: the thread may be done before its starter could name it.
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

static_assert(std::is_same_v<decltype(&start_thread), ThreadStarter>);

Status start_thread(std::size_t stack_bytes, std::string_view name, ThreadEnd end,
                    std::function<void()> body) {
  // Linux refuses a longer name outright; the cut keeps the thread named.
  auto start =
      std::make_unique<ThreadStart>(ThreadStart{std::string(name.substr(0, 15)), std::move(body)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  if (end == ThreadEnd::kDetached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return error(std::strerror(rc));
  (void)start.release();  // the thread owns it now
  if (end == ThreadEnd::kJoined) pthread_join(thread, nullptr);
  return ok_status();
}

}  // namespace mv::platform
