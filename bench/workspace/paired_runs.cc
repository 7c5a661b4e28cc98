// Times a command against its floor as whole processes, in turn (A B A B ...) after
// one warm-up of each, and prints the medians and the median of the pairs' ratios,
// so a drift of the machine's speed reaches both sides of every pair.
//   paired_runs RUNS NAME -- COMMAND ... -- FLOOR ...
// CPU is user + system time of the process and its children (wait4); output is
// discarded. Exit status 1 counts as a run ("no match" for grep-like floors); any
// other failure ends the benchmark.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

struct Sample {
  double cpu_ms = 0, wall_ms = 0;
};

double ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

std::optional<Sample> run(char** command) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execvp(command[0], command);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return std::nullopt;
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "%s failed (status %d)\n", command[0], status);
    return std::nullopt;
  }
  return Sample{ms(usage.ru_utime) + ms(usage.ru_stime),
                std::chrono::duration<double, std::milli>(end - start).count()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  char** a = nullptr;
  char** b = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") != 0) continue;
    argv[i] = nullptr;  // ends the command before it
    (a ? b : a) = argv + i + 1;
  }
  int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  if (argc < 6 || runs < 1 || !a || !b || !*a || !*b) {
    std::fprintf(stderr, "usage: %s RUNS NAME -- COMMAND ... -- FLOOR ...\n", argv[0]);
    return 2;
  }
  if (!run(a) || !run(b)) return 1;  // warm-up: page cache, dynamic loader
  std::vector<double> cpu_a, cpu_b, wall_a, wall_b, cpu_ratio, wall_ratio;
  for (int i = 0; i < runs; ++i) {
    std::optional<Sample> x = run(a);
    std::optional<Sample> y = run(b);
    if (!x || !y) return 1;
    cpu_a.push_back(x->cpu_ms);
    cpu_b.push_back(y->cpu_ms);
    wall_a.push_back(x->wall_ms);
    wall_b.push_back(y->wall_ms);
    cpu_ratio.push_back(y->cpu_ms > 0 ? x->cpu_ms / y->cpu_ms : 0);
    wall_ratio.push_back(x->wall_ms / y->wall_ms);
  }
  std::printf("%-10s cpu %8.1f ms vs floor %8.1f ms  ratio %.2f (pairs %.2f-%.2f)\n", argv[2],
              median(cpu_a), median(cpu_b), median(cpu_ratio),
              *std::min_element(cpu_ratio.begin(), cpu_ratio.end()),
              *std::max_element(cpu_ratio.begin(), cpu_ratio.end()));
  std::printf("%-10s wall %7.1f ms vs floor %8.1f ms  ratio %.2f (pairs %.2f-%.2f)  %d pairs\n",
              argv[2], median(wall_a), median(wall_b), median(wall_ratio),
              *std::min_element(wall_ratio.begin(), wall_ratio.end()),
              *std::max_element(wall_ratio.begin(), wall_ratio.end()), runs);
  return 0;
}
