// A loopback port that takes connections and never answers: a connection
// made to it waits in the backlog, where reached() sees it, until accept()
// takes it; taken connections stay open and silent until close().
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv::testing {

class SilentListener {
 public:
  // A test failure when the port cannot be had; port() is then 0.
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(std::string_view path) const;
  // Whether a connection waits to be taken within wait_ms.
  bool reached(int wait_ms) const;
  // Takes connections until count are held; false when one does not arrive
  // within a minute (a hang guard).
  bool accept(int count);
  // The request line of the first connection waiting (a two-minute hang
  // guard), or what went wrong.
  std::string first_request();
  // Ends the connections taken, so their peers see the end; the port stays open.
  void close_taken();
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

}  // namespace mv::testing
