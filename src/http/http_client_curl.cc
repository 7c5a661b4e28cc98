// HttpClient on one libcurl multi handle, so all requests share one pool of
// kept-alive connections. One thread of the client's own owns the handle and
// drives it through the socket interface on one poller: thousands of
// transfers in flight cost one descriptor each and no thread.
#include <curl/curl.h>

#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "http/curl_loop.h"
#include "http/http_client.h"
#include "http/trust_store.h"
#include "platform/event_poller.h"

namespace mv {

namespace {

using http_detail::kTooManyConnections;
using http_detail::Loop;
using http_detail::MultiHandle;
using http_detail::parse_roots;
using http_detail::RootStore;

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}

  ~CurlClient() override { shut_down(); }

  void shut_down() override {
    loop_->stop();
    if (!thread_.joinable()) return;
    // On the client's own thread (a task staying there, or the last answer's
    // receiver letting go of the client) it must not wait for itself: the
    // loop ends once back there, holding its own share.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  Status start_thread() {
    try {
      thread_ = std::thread([loop = loop_] { loop->run(); });
    } catch (const std::system_error&) {
      return error("could not start the HTTP client's thread (too many threads)");
    }
    return ok_status();
  }

  void start(HttpRequest request, Done done) override {
    loop_->submit(std::move(request),
                  [done = std::move(done)](Result<HttpResponse> r, Stay) { done(std::move(r)); });
  }
  void start_staying(HttpRequest request, DoneStaying done) override {
    loop_->submit(std::move(request), std::move(done));
  }

 private:
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace

Result<HttpResponse> HttpClient::send(HttpRequest request) {
  std::promise<Result<HttpResponse>> answer;
  std::future<Result<HttpResponse>> arrived = answer.get_future();
  start(std::move(request),
        [&answer](Result<HttpResponse> result) { answer.set_value(std::move(result)); });
  return arrived.get();
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(const HttpClientOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return error(std::string("libcurl: ") + curl_easy_strerror(global));
  std::string roots(mozilla_roots_pem());
  if (!options.extra_roots_pem.empty()) {
    roots.push_back('\n');
    roots += options.extra_roots_pem;
  }
  int count = 0;
  RootStore store(parse_roots(roots, count));
  if (count == 0) return error("no trusted root certificate could be read");
  MultiHandle multi(curl_multi_init());
  if (!multi) return error("libcurl: could not create the connection pool");
  auto poller = platform::EventPoller::create();
  if (!poller.ok()) {
    if (platform::out_of_descriptors()) return error(kTooManyConnections);
    return std::move(poller).take_error();
  }
  auto loop = std::make_shared<Loop>(options, std::move(roots), std::move(store), std::move(multi),
                                     std::move(*poller));
  auto client = std::make_shared<CurlClient>(std::move(loop));
  MV_TRY(client->start_thread());
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace mv
