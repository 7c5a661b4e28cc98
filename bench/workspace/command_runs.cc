// Command runner figures.
//   command_runs compare PAIRS   runner against its floor in turn, PAIRS blocks of each,
//                                and the median of the pairs' ratios
//   command_runs runner COUNT    COUNT runs of "true" through workspace_command, with
//                                the groups made ahead and removed behind, as the program
//   command_runs runner-inline COUNT  the same, each run making and removing its groups
//   command_runs runner-pgroup COUNT  the same, bound by a process group
//   command_runs floor COUNT     COUNT runs of the floor (below)
//   command_runs reaction COUNT  milliseconds from a stop, the time limit and the output
//                                limit to the whole tree gone (median and max)
// The floor does what any runner must to give the same result: posix_spawnp of "true"
// found on PATH, standard input on /dev/null, output and error on two pipes read to
// their end, the workspace as working folder, then waitpid.
#include <fcntl.h>
#include <poll.h>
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

#include "platform/environment.h"
#include "platform/program_lookup.h"
#include "platform/run_group_supply.h"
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

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// One run of the floor; false when it could not start.
bool floor_run(const std::filesystem::path& root) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  char* args[] = {const_cast<char*>("true"), nullptr};
  pid_t pid;
  int failed = posix_spawnp(&pid, "true", &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open = failed ? 0 : 2; open > 0;) {
    poll(ends, 2, -1);
    for (pollfd& end : ends) {
      if (end.fd < 0 || end.revents == 0) continue;
      char chunk[4096];
      if (read(end.fd, chunk, sizeof chunk) <= 0) {
        end.fd = -1;
        --open;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (failed) return false;
  int status;
  waitpid(pid, &status, 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: %s compare|runner|runner-inline|runner-pgroup|floor|reaction COUNT\n",
                 argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  int count = std::atoi(argv[2]);
  auto root = mv::canonical_folder_path(std::filesystem::temp_directory_path());
  if (!root) return 2;
  std::atomic<bool> stop{false};
  const std::string search_path =
      mv::platform::search_path_variable(*mv::platform::Environment::of_process());
  mv::Json true_args{{"executable", "true"}, {"arguments", mv::Json::array()}};
  // As the program runs commands: groups made ahead and removed behind.
  mv::platform::RunGroupSupply groups;
  if (mode == "runner") {
    for (int i = 0; i < count; ++i)
      if (!mv::workspace_command(*root, true_args, search_path, stop, &groups).ok()) return 1;
    return 0;
  }
  if (mode == "runner-inline") {  // each run makes and removes its own groups
    for (int i = 0; i < count; ++i)
      if (!mv::workspace_command(*root, true_args, search_path, stop).ok()) return 1;
    return 0;
  }
  if (mode == "runner-pgroup") {  // the process-group bound instead of a cgroup
    mv::CommandLimits limits;
    limits.bound = mv::platform::TreeBound::kProcessGroup;
    for (int i = 0; i < count; ++i)
      if (!mv::run_bounded_command(*root, true_args, search_path, stop, limits).ok()) return 1;
    return 0;
  }
  if (mode == "floor") {
    for (int i = 0; i < count; ++i)
      if (!floor_run(*root)) return 1;
    return 0;
  }
  if (mode == "compare") {
    // Blocks in turn, so that a drift of the machine's speed reaches both sides.
    constexpr int kBlock = 20;
    std::vector<double> runner, floor, ratios;
    for (int i = 0; i < count; ++i) {
      Clock::time_point start = Clock::now();
      for (int j = 0; j < kBlock; ++j)
        if (!mv::workspace_command(*root, true_args, search_path, stop, &groups).ok()) return 1;
      runner.push_back(ms_since(start) * 1000 / kBlock);
      start = Clock::now();
      for (int j = 0; j < kBlock; ++j)
        if (!floor_run(*root)) return 1;
      floor.push_back(ms_since(start) * 1000 / kBlock);
      ratios.push_back(runner.back() / floor.back());
    }
    std::printf("runner %.0f us/run, floor %.0f us/run, ratio %.2f (median of %d pairs)\n",
                median(runner), median(floor), median(ratios), count);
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
      std::thread run(
          [&] { r = mv::workspace_command(*root, sh(tree + "sleep 600"), search_path, raised); });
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
      (void)mv::run_bounded_command(*root, sh(tree + "sleep 600"), search_path, stop, limits);
      times.push_back(ms_since(start) - 200);
    }
    {
      Clock::time_point start = Clock::now();
      (void)mv::workspace_command(*root, sh(tree + "head -c 60000 /dev/zero; sleep 600"),
                                  search_path, stop);
      outputs.push_back(ms_since(start));
    }
  }
  report("stop", stops);
  report("time limit", times);
  report("output limit", outputs);
  return 0;
}
