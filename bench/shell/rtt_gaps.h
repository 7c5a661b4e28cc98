// Shared by both bench programs: round-trip times from native timestamps.
#pragma once

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Gaps between consecutive "seq" calls: each is one page -> native -> page trip.
struct Gaps {
  std::vector<gint64> at;
  void note(std::string_view args) {
    if (args.find("\"seq\"") != std::string_view::npos) at.push_back(g_get_monotonic_time());
  }
  std::string summary() {
    std::vector<double> d;
    for (size_t i = 1; i < at.size(); ++i) d.push_back(double(at[i] - at[i - 1]));
    std::sort(d.begin(), d.end());
    if (d.empty()) return "{}";
    char buf[160];
    std::snprintf(buf, sizeof buf, "{\"sequential\":%zu,\"p50_us\":%.0f,\"p99_us\":%.0f}", d.size(),
                  d[d.size() / 2], d[d.size() * 99 / 100]);
    return buf;
  }
};
