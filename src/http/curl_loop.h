// The event loop of the HTTP client: one libcurl multi handle driven
// through its socket interface on one poller by the client's thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "http/curl_transfer.h"
#include "http/http_client.h"
#include "http/trust_store.h"
#include "platform/event_poller.h"
#include "platform/owned_ref.h"

namespace mv::http_detail {

using MultiHandle = platform::Owned<CURLM, curl_multi_cleanup>;

struct Pending {
  HttpRequest request;
  HttpClient::DoneStaying done;
};

// An answer on its way to its taker, handed on once the handle is let go of.
struct Finished {
  HttpClient::DoneStaying done;
  Result<HttpResponse> result;
};

// Everything the client's thread works on; shared with that thread, so a
// client let go of on its own thread still leaves the loop whole until it ends.
// The thread holds the handle's lock except while it polls or hands answers
// on; a caller who finds it polling starts its request itself, so the request
// goes out without waking the thread, which only waits for the answer. A
// task's stretch run on the thread holds back only the calls started during
// it, as a busy worker would.
class Loop {
 public:
  Loop(const HttpClientOptions& options, std::string roots, RootStore store, MultiHandle multi,
       std::unique_ptr<platform::EventPoller> poller);
  ~Loop();

  // Any thread.
  void submit(HttpRequest request, HttpClient::DoneStaying done);
  void stop();

  // The client's thread, until stop().
  void run();

 private:
  void wake() { poller_->wake(); }

  bool nothing_incoming();

  // A caller's request started on the caller's thread; false, with both
  // left as they were, once the client is stopping. Answers found meanwhile
  // are left to the loop's thread, so every done still runs there.
  bool start_here(HttpRequest& request, HttpClient::DoneStaying& done) MV_REQUIRES(multi_mu_);

  // The sooner of libcurl's timer and the first transfer's limit.
  std::optional<std::chrono::steady_clock::time_point> next_due() MV_REQUIRES(multi_mu_);

  // Ends every transfer past its limit that libcurl has not ended itself.
  void end_overdue() MV_REQUIRES(multi_mu_);

  void serve_due_timer() MV_REQUIRES(multi_mu_);

  // The loop's thread, without the handle's lock: the last answer of a round
  // that leaves nothing else to watch may keep the thread for its taker.
  static void hand_on(std::vector<Finished>& answers, bool alone);

  // False once the client is stopping; later calls are refused by submit.
  bool take_incoming() MV_REQUIRES(multi_mu_);

  void act(curl_socket_t socket, int flags) MV_REQUIRES(multi_mu_);

  // libcurl keeps socketp for a socket until it is removed: set, the poller
  // watches the socket already.
  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* user, void* socketp);

  static int on_timer(CURLM*, long ms, void* user);

  // Starts p's transfer, or queues its refusal; never throws.
  void begin(Pending& p) MV_REQUIRES(multi_mu_);

  void add_transfer(Pending& p) MV_REQUIRES(multi_mu_);

  // Ends t (already out of the multi handle); its answer is handed on once
  // the handle's lock is let go of.
  void complete(Transfer& t, Result<HttpResponse> result) MV_REQUIRES(multi_mu_);

  // Queued to be handed on once the lock is let go of; where no room can be
  // had (out of memory), handed on in place rather than lost.
  void finish(HttpClient::DoneStaying done, Result<HttpResponse> result) MV_REQUIRES(multi_mu_);

  void read_finished() MV_REQUIRES(multi_mu_);

  std::unique_ptr<Transfer> take_transfer() MV_REQUIRES(multi_mu_);

  // Cleared at once, so an idle transfer holds nothing of a finished one
  // (what the handle was set to stays: the next request sets it again).
  void release_transfer(std::unique_ptr<Transfer> t) MV_REQUIRES(multi_mu_);

  const TransferSetup setup_;
  const std::unique_ptr<platform::EventPoller> poller_;
  // Declared after the poller and before the handles: idle handles go
  // first, then the multi handle closes its connections.
  const MultiHandle multi_;

  Mutex mu_;  // taken after multi_mu_ where both are held
  std::vector<Pending> incoming_ MV_GUARDED_BY(mu_);
  bool stopping_ MV_GUARDED_BY(mu_) = false;

  // The handle and what goes with it: the loop's thread, or a caller
  // starting its request while that thread polls.
  Mutex multi_mu_;
  std::map<Transfer*, std::unique_ptr<Transfer>> active_ MV_GUARDED_BY(multi_mu_);
  std::vector<Transfer*> unwatched_ MV_GUARDED_BY(multi_mu_);
  std::vector<Pending> taken_ MV_GUARDED_BY(multi_mu_);
  std::optional<std::chrono::steady_clock::time_point> timer_ MV_GUARDED_BY(multi_mu_);
  // Every active transfer's limit, kept here as well: libcurl drops a timer
  // less than a millisecond away while it still counts that millisecond as
  // left, so a transfer run just then would keep no timer at all.
  std::set<std::pair<std::chrono::steady_clock::time_point, Transfer*>> deadlines_
      MV_GUARDED_BY(multi_mu_);
  std::vector<std::unique_ptr<Transfer>> idle_ MV_GUARDED_BY(multi_mu_);
  std::vector<Finished> finished_ MV_GUARDED_BY(multi_mu_);
  // The end of the poll under way, while the loop's thread polls.
  std::optional<std::chrono::steady_clock::time_point> poll_until_ MV_GUARDED_BY(multi_mu_);
  std::vector<Finished> handing_;  // the loop's thread only
};

}  // namespace mv::http_detail
