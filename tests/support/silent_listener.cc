/*
 * Binds a loopback TCP socket to a port the kernel picks and never writes to any connection.
 * Accepted descriptors are kept in accepted_ so their peers stay connected until close_taken() or
 * close() ends them.
 */
#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mv::testing {

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port stays 0, so bind takes any free port, and getsockname then writes the chosen one back
  // into addr.
  socklen_t len = sizeof addr;
  // A deep backlog: tests park many stalled requests here at once.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd_, 4096) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "could not listen on loopback";
    return;
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { close(); }

std::string SilentListener::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool SilentListener::reached(int wait_ms) const {
  pollfd p{fd_, POLLIN, 0};
  // On a listening socket, POLLIN means a connection waits in the backlog; a timeout (0) or an
  // error (-1) both give false.
  return ::poll(&p, 1, wait_ms) == 1;
}

bool SilentListener::accept(int count) {
  while (static_cast<int>(accepted_.size()) < count) {
    if (!reached(60'000)) return false;
    // A failed accept4 is skipped and the loop waits again under the same one-minute guard.
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) accepted_.push_back(c);
  }
  return true;
}

std::string SilentListener::first_request() {
  if (!reached(120'000)) return "no connection";
  const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return "no connection";
  accepted_.push_back(peer);
  std::string line;
  char c = 0;
  while (line.size() < 512 && ::read(peer, &c, 1) == 1 && c != '\r') line += c;
  return line;
}

void SilentListener::close_taken() {
  for (int c : accepted_) ::close(c);
  accepted_.clear();
}

void SilentListener::close() {
  close_taken();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace mv::testing
