/*
 * Implements EventPoller over epoll, with an eventfd registered next to the sockets as the wake-up
 * channel. create() builds both descriptors and registers the eventfd. watch() and forget() change
 * what epoll watches. wait() fills a reused buffer of raw events and turns them into Ready
 * records, draining the eventfd and leaving it out of the answers. wake() writes to the eventfd
 * from any thread, which ends the wait under way or the next one.
 */
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event_poller.h"
#include "platform/unique_fd.h"

namespace mv::platform {

namespace {
// Ready sockets taken per wait; more stay ready for the next one.
constexpr int kBatch = 1024;
}  // namespace

struct EventPoller::State {
  UniqueFd epoll;
  UniqueFd wake;
  // Sized to kBatch once, so epoll_wait can fill up to that many entries without growing it.
  std::vector<epoll_event> events = std::vector<epoll_event>(kBatch);
  std::vector<Ready> ready;
};

Result<std::unique_ptr<EventPoller>> EventPoller::create() {
  auto state = std::make_unique<State>();
  state->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->epoll || !state->wake)
    return error(std::string("could not create an event poller: ") + std::strerror(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = state->wake.get();
  if (::epoll_ctl(state->epoll.get(), EPOLL_CTL_ADD, state->wake.get(), &ev) != 0)
    return error(std::string("could not watch the wake-up descriptor: ") + std::strerror(errno));
  state->ready.reserve(kBatch);
  return std::unique_ptr<EventPoller>(new EventPoller(std::move(state)));
}

EventPoller::EventPoller(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventPoller::~EventPoller() = default;

Status EventPoller::watch(int socket, bool in, bool out, bool fresh) {
  epoll_event ev{};
  ev.data.fd = socket;
  ev.events = (in ? EPOLLIN : 0u) | (out ? EPOLLOUT : 0u);
  const int epoll = state_->epoll.get();
  const int first = fresh ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  // A wrong hint makes this call fail: EEXIST when adding a socket already watched, ENOENT when
  // modifying one not watched. Only that errno leads to the other operation. Any other errno, or a
  // failure of the second call, is returned as is.
  if (::epoll_ctl(epoll, first, socket, &ev) == 0) return ok_status();
  const int missed = fresh ? EEXIST : ENOENT;
  if (errno == missed &&
      ::epoll_ctl(epoll, fresh ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &ev) == 0)
    return ok_status();
  return errno_error(errno);
}

void EventPoller::forget(int socket) {
  ::epoll_ctl(state_->epoll.get(), EPOLL_CTL_DEL, socket, nullptr);
}

Result<std::span<const EventPoller::Ready>> EventPoller::wait(int timeout_ms) {
  State& s = *state_;
  s.ready.clear();
  int n = ::epoll_wait(s.epoll.get(), s.events.data(), kBatch, timeout_ms);
  // An interrupted wait is not an error: n stays negative, the loop is skipped, and an empty list
  // is returned.
  if (n < 0 && errno != EINTR) return errno_error(errno);
  for (int i = 0; i < n; ++i) {
    const epoll_event& ev = s.events[i];
    // Reading the counter back to zero makes the eventfd unreadable again; without it every later
    // wait would return at once with nothing to report.
    if (ev.data.fd == s.wake.get()) {
      // One read takes the whole count (no EFD_SEMAPHORE).
      std::uint64_t count;
      (void)!::read(s.wake.get(), &count, sizeof count);
      continue;
    }
    // A hang-up is reported through error, together with EPOLLERR.
    s.ready.push_back({ev.data.fd, (ev.events & EPOLLIN) != 0, (ev.events & EPOLLOUT) != 0,
                       (ev.events & (EPOLLERR | EPOLLHUP)) != 0});
  }
  return std::span<const Ready>(s.ready);
}

void EventPoller::wake() {
  const std::uint64_t one = 1;
  (void)!::write(state_->wake.get(), &one, sizeof one);
}

bool out_of_descriptors() {
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe) return false;
  // Only the two descriptor-limit errors count; any other failure of the probe socket reads as not
  // out of descriptors.
  return errno == EMFILE || errno == ENFILE;
}

}  // namespace mv::platform
