// Command runner figures.
//   command_runs runner COUNT    COUNT runs of /bin/true through workspace_command
//   command_runs runner-pgroup COUNT  the same, bound by a process group
//   command_runs spawn COUNT     COUNT posix_spawn + waitpid of /bin/true (the yardstick)
//   command_runs reaction COUNT  milliseconds from a stop, the time limit and the output
//                                limit to the whole tree gone (median and max)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "workspace/bounded_command.h"
#include "workspace/path_rules.h"
#include "workspace/workspace_command.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-12s median %7.1f ms  max %7.1f ms  (%zu runs)\n", what,
              samples[samples.size() / 2], samples.back(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s runner|spawn|reaction COUNT\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  int count = std::atoi(argv[2]);
  auto root = mv::canonical_folder_path(std::filesystem::temp_directory_path());
  if (!root) return 2;
  std::atomic<bool> stop{false};
  mv::Json true_args{{"executable", "true"}, {"arguments", mv::Json::array()}};
  if (mode == "runner") {
    for (int i = 0; i < count; ++i)
      if (!mv::workspace_command(*root, true_args, stop).ok()) return 1;
    return 0;
  }
  if (mode == "runner-pgroup") {  // the process-group bound instead of a cgroup
    mv::CommandLimits limits;
    limits.bound = mv::platform::TreeBound::kProcessGroup;
    for (int i = 0; i < count; ++i)
      if (!mv::run_bounded_command(*root, true_args, stop, limits).ok()) return 1;
    return 0;
  }
  if (mode == "spawn") {
    char* args[] = {const_cast<char*>("/bin/true"), nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid;
      if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, args, environ) != 0) return 1;
      int status;
      waitpid(pid, &status, 0);
    }
    return 0;
  }
  if (mode != "reaction") return 2;
  // A tree of three: the shell, a background sleep and one that left by setsid.
  const std::string tree = "sleep 600 & (setsid sleep 600 &); ";
  auto sh = [](const std::string& script) {
    return mv::Json{{"executable", "sh"}, {"arguments", {"-c", script}}};
  };
  std::vector<double> stops, times, outputs;
  for (int i = 0; i < count; ++i) {
    {
      std::atomic<bool> raised{false};
      Clock::time_point at;
      mv::Result<mv::Json> r = mv::error("");
      std::thread run([&] { r = mv::workspace_command(*root, sh(tree + "sleep 600"), raised); });
      // Raised after the run had time to start: the figure is from the raise on.
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * (i % 5)));
      at = Clock::now();
      raised = true;
      run.join();
      stops.push_back(ms_since(at));
    }
    {
      mv::CommandLimits limits;
      limits.run_time = std::chrono::milliseconds(200);
      Clock::time_point start = Clock::now();
      (void)mv::run_bounded_command(*root, sh(tree + "sleep 600"), stop, limits);
      times.push_back(ms_since(start) - 200);
    }
    {
      Clock::time_point start = Clock::now();
      (void)mv::workspace_command(*root, sh(tree + "head -c 60000 /dev/zero; sleep 600"), stop);
      outputs.push_back(ms_since(start));
    }
  }
  report("stop", stops);
  report("time limit", times);
  report("output limit", outputs);
  return 0;
}
