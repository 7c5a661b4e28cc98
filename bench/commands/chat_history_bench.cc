// A chat call with about 1 MB of history: the page's argument text parsed,
// the request body built and written (the command's own work), and the whole
// command against the stand-in next to api_request with the same body.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/api_request.h"
#include "app/app_state.h"
#include "base/json.h"
#include "base/task_sync.h"
#include "commands/chat.h"
#include "support/standin.h"

namespace {

constexpr char kDevSid[] = "devsid_0123456789abcdef";

// About 1 MB of turns of ordinary prose with some non-ASCII and escapes.
mv::Json history() {
  mv::Json turns = mv::Json::array();
  std::string text;
  while (text.size() < 700) text += "Bitte plane die Woche: \"Zahnarzt\" am Fr\xc3\xbc\x68, dann\n";
  std::size_t bytes = 0;
  for (int i = 0; bytes < (1u << 20); ++i) {
    mv::Json turn = {{"role", i % 2 ? "assistant" : "user"}, {"content", text}};
    bytes += mv::dump_json(turn).size();
    turns.push_back(std::move(turn));
  }
  return turns;
}

void BM_ChatHistoryParseAndWrite(benchmark::State& state) {
  const std::string args = mv::dump_json({{"messages", history()}});
  for (auto _ : state) {
    auto parsed = mv::parse_json(args);
    mv::Json body = mv::Json::object();
    body["messages"] = (*parsed)["messages"];
    std::string wire = mv::dump_json(body);
    benchmark::DoNotOptimize(wire.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * args.size()));
}
BENCHMARK(BM_ChatHistoryParseAndWrite)->Unit(benchmark::kMillisecond);

struct Service {
  std::unique_ptr<mv::testing::Standin> standin;
  mv::AppState state;
};

std::unique_ptr<Service> start_service() {
  auto started = mv::testing::Standin::start();
  auto client = mv::HttpClient::create(mv::HttpClientOptions{});
  if (!started.ok() || !client.ok()) return nullptr;
  auto service = std::make_unique<Service>();
  service->standin = std::move(*started);
  service->state.base_url = service->standin->http_url();
  service->state.client = *client;
  service->state.session.assume(std::string(kDevSid));
  return service;
}

template <bool kWholeCommand>
void BM_ChatAgainstStandin(benchmark::State& state) {
  auto service = start_service();
  if (!service) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  const mv::Json turns = history();
  const mv::Json body = {{"messages", turns}};
  int since_reset = 0;
  for (auto _ : state) {
    auto reply = kWholeCommand
                     ? mv::sync_wait(mv::chat(service->state, turns))
                     : mv::sync_wait(mv::api_request(service->state, "POST", "/api/chat", body));
    if (!reply.ok()) {
      state.SkipWithError(reply.error().c_str());
      break;
    }
    if (++since_reset == 20) {  // the stand-in logs every body: keep it small
      state.PauseTiming();
      service->standin->reset();
      service->state.session.assume(std::string(kDevSid));
      since_reset = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ChatAgainstStandin<true>)->Name("BM_ChatCommand")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatAgainstStandin<false>)
    ->Name("BM_ApiRequestSameBody")
    ->Unit(benchmark::kMillisecond);

}  // namespace
