// Hands jobs from any thread to the shell's main context, each as a source of
// its own: never run in place, even when nobody iterates the context (after
// the loop ended, a worker would otherwise run engine code itself).
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

#include "base/mutex.h"
#include "platform/owned_ref.h"
#include "shell/engine_thread.h"

namespace mv {

// Shared with the jobs it posted, so a job that comes up late finds it.
class MainPoster : public std::enable_shared_from_this<MainPoster> {
 public:
  // On the engine thread: its thread-default main context is the one served.
  static std::shared_ptr<MainPoster> create();
  MainPoster();
  MainPoster(const MainPoster&) = delete;
  MainPoster& operator=(const MainPoster&) = delete;

  // Any thread. False once stopped: the job is dropped unrun, here.
  bool post(std::function<void()> job);
  // Engine thread. Jobs posted but not yet run are dropped when they come up.
  void stop();
  bool stopped();
  const EngineThread& engine() const { return engine_; }

 private:
  const EngineThread engine_;
  const platform::Owned<GMainContext, g_main_context_unref> context_;
  Mutex mu_;
  bool stopped_ MV_GUARDED_BY(mu_) = false;
};

}  // namespace mv
