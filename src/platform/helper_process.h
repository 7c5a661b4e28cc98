// Runs one child program to its end with no shell, standard input closed and
// both outputs captured on the calling thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "platform/desktop.h"

namespace mv::platform {

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after argv[0]
  // Added to the program's own environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> env;
};

// The children one owner has running, so they can be ended together.
class ChildGroup {
 public:
  // Ends every child running now (as a signal would) and every one started later.
  void end_all();

  // run_child's side: false once ended, when the child must be ended at once.
  bool add(pid_t pid);
  // Before the child is reaped, while its number cannot be reused.
  void remove(pid_t pid);

 private:
  Mutex mu_;
  std::set<pid_t> running_ MV_GUARDED_BY(mu_);
  bool ended_ MV_GUARDED_BY(mu_) = false;
};

// Waits without limit, or until group ends it; fails with the system's reason
// when the child cannot be started or its output cannot be read (or exceeds
// 1 MiB, when it is ended).
Result<HelperOutput> run_child(const ChildSpec& spec, ChildGroup* group = nullptr);

}  // namespace mv::platform
