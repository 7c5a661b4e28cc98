/*
 * Times passes_link_rule against kConnectHost over every string in the JSON array read from the
 * file MV_LINKS_JSON names, and reports links checked per second.
 */
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/link_rule.h"
#include "base/json.h"
#include "config/fixed_addresses.h"

namespace {

// If the file won't read, won't parse or isn't an array, this returns an empty set and the
// benchmark times an empty loop.
std::vector<std::string> links() {
  std::ifstream in(MV_LINKS_JSON);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> out;
  if (auto parsed = mv::parse_json(text.str()); parsed && parsed->is_array())
    for (const auto& link : *parsed) out.push_back(link.get<std::string>());
  return out;
}

// One iteration runs the rule over the whole set.
void BM_LinkRuleOverTheSet(benchmark::State& state) {
  const std::vector<std::string> set = links();
  for (auto _ : state)
    for (const std::string& link : set)
      benchmark::DoNotOptimize(mv::passes_link_rule(link, mv::kConnectHost));
  // Items are links checked: for example, 1000 iterations over a 50-link set report 50,000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(set.size()));
}
BENCHMARK(BM_LinkRuleOverTheSet);

}  // namespace
