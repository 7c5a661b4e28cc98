/*
 * Checks that start_thread names its thread and sizes its stack as asked, and that it cuts long
 * names to fifteen characters. Also checks that a detached thread given no name keeps the name it
 * inherits from its starter.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace mv::platform {
namespace {

struct Seen {
  std::string name;
  std::size_t stack = 0;
};

Seen look_at_this_thread() {
  Seen seen;
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  pthread_attr_t attr;
  // Reads the running thread's actual stack; on failure the stack stays zero and the size checks
  // below fail.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &seen.stack);
    pthread_attr_destroy(&attr);
  }
  return seen;
}

TEST(StartThread, JoinedThreadHasItsNameAndStack) {
  const struct {
    std::size_t stack;
    std::string name, seen;
  } cases[] = {
      {8u << 20, "brannock contex", "brannock contex"},
      {1u << 20, "a name past the limit", "a name past the"},  // cut, not refused
  };
  for (const auto& c : cases) {
    Seen seen;
    ASSERT_TRUE(start_thread(c.stack, c.name, ThreadEnd::kJoined, [&] {
                  seen = look_at_this_thread();
                }).ok());
    EXPECT_EQ(seen.name, c.seen);
    EXPECT_GE(seen.stack, c.stack) << c.name;
    // The system may round the size up, so anything from the request to under twice it is
    // accepted.
    EXPECT_LT(seen.stack, c.stack * 2) << c.name;
  }
}

TEST(StartThread, DetachedThreadKeepsTheStartersNameWhenNoneIsGiven) {
  pthread_setname_np(pthread_self(), "the starter");
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Seen> seen;
  ASSERT_TRUE(start_thread(1u << 20, {}, ThreadEnd::kDetached, [&] {
                Seen here = look_at_this_thread();
                std::lock_guard lock(mu);
                seen = here;
                cv.notify_all();
              }).ok());
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return seen.has_value(); }));
  EXPECT_EQ(seen->name, "the starter");
}

}  // namespace
}  // namespace mv::platform
