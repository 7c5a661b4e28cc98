/*
 * Tests EventPoller on a connected pair of Unix sockets: one end is watched and the other is
 * written to, so readiness can be caused on demand. Covers both values of the fresh hint, a wake
 * from another thread, and the error code for a closed descriptor.
 */
#include "platform/event_poller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/unique_fd.h"

namespace mv::platform {
namespace {

struct Pair {
  UniqueFd mine, theirs;
};

Pair socket_pair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Whether a wait ends, not failed, with no socket ready.
bool ends_with_none_ready(EventPoller& poller, int timeout_ms) {
  auto ready = poller.wait(timeout_ms);
  return ready.ok() && ready->empty();
}

// A wrong "fresh" hint costs a call, never the watch.
TEST(EventPoller, ReportsWhatIsWatchedWhateverTheHint) {
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh);
    auto poller = EventPoller::create();
    ASSERT_TRUE(poller.ok()) << poller.error();
    Pair pair = socket_pair();
    // With fresh false, this first call meets an unwatched socket and falls back to adding it.
    // With fresh true, the second call meets a watched one and falls back to modifying it. So the
    // two loop rounds run both fallbacks.
    ASSERT_TRUE((*poller)->watch(pair.mine.get(), true, false, fresh).ok());
    ASSERT_TRUE((*poller)->watch(pair.mine.get(), true, false, fresh).ok());
    ASSERT_EQ(::write(pair.theirs.get(), "x", 1), 1);
    auto ready = (*poller)->wait(-1);
    ASSERT_TRUE(ready.ok()) << ready.error();
    ASSERT_EQ(ready->size(), 1u);
    EXPECT_EQ((*ready)[0].socket, pair.mine.get());
    EXPECT_TRUE((*ready)[0].in);
    EXPECT_FALSE((*ready)[0].out);

    (*poller)->forget(pair.mine.get());
    // The byte written earlier is still unread and would keep mine ready, so an empty result shows
    // that forget took effect.
    EXPECT_TRUE(ends_with_none_ready(**poller, 0));
  }
}

TEST(EventPoller, AWakeFromAnotherThreadEndsTheWaitAndIsNotReported) {
  auto poller = EventPoller::create();
  ASSERT_TRUE(poller.ok()) << poller.error();
  Pair pair = socket_pair();
  ASSERT_TRUE((*poller)->watch(pair.mine.get(), true, false, true).ok());
  std::thread waker([&] { (*poller)->wake(); });
  // With no time limit, only the wake can end this wait. The thread may write before the wait
  // starts; the eventfd keeps the count until then.
  EXPECT_TRUE(ends_with_none_ready(**poller, -1));
  waker.join();
  // The wake was taken: the next wait sees only its time limit.
  EXPECT_TRUE(ends_with_none_ready(**poller, 0));
}

TEST(EventPoller, AWatchThatCannotBeSetSaysWhy) {
  auto poller = EventPoller::create();
  ASSERT_TRUE(poller.ok()) << poller.error();
  Pair pair = socket_pair();
  // The number is kept while reset closes it, so watch is handed a descriptor that is no longer
  // open.
  const int closed = pair.mine.get();
  pair.mine.reset();
  for (bool fresh : {true, false}) {
    Status watched = (*poller)->watch(closed, true, false, fresh);
    ASSERT_FALSE(watched.ok()) << fresh;
    // EBADF is neither EEXIST nor ENOENT, so no fallback is tried and that errno comes back for
    // either hint.
    EXPECT_EQ(watched.code(), std::errc::bad_file_descriptor) << fresh;
  }
}

}  // namespace
}  // namespace mv::platform
