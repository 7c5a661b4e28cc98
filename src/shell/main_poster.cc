/*
 * Queues each job as its own idle source on the context that was thread-default when the poster
 * was built. Each source owns a box holding the job and a strong reference to the poster, so the
 * poster stays alive while any job is still queued. A job runs only if stop() has not been called
 * by the time its source comes up.
 */
#include "shell/main_poster.h"

#include <memory>
#include <utility>

namespace mv {

namespace {

struct Posted {
  std::shared_ptr<MainPoster> poster;
  std::function<void()> job;
};

}  // namespace

std::shared_ptr<MainPoster> MainPoster::create() { return std::make_shared<MainPoster>(); }

MainPoster::MainPoster() : context_(g_main_context_ref_thread_default()) {}

bool MainPoster::post(std::function<void()> job) {
  MutexLock lock(mu_);
  if (stopped_) return false;
  // shared_from_this requires the poster to be owned by a shared_ptr, as create() makes it.
  auto box = std::make_unique<Posted>(Posted{shared_from_this(), std::move(job)});
  platform::Owned<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) {
        auto* posted = static_cast<Posted*>(data);
        MV_ASSERT_ENGINE_THREAD(posted->poster->engine());
        if (!posted->poster->stopped()) posted->job();
        return G_SOURCE_REMOVE;
      },
      box.release(),
      // The one release point of the box: run or not, with the source.
      [](gpointer data) { std::unique_ptr<Posted>(static_cast<Posted*>(data)); });
  g_source_attach(source.get(), context_.get());
  return true;
}

void MainPoster::stop() {
  MV_ASSERT_ENGINE_THREAD(engine_);
  MutexLock lock(mu_);
  stopped_ = true;
}

bool MainPoster::stopped() {
  MutexLock lock(mu_);
  return stopped_;
}

}  // namespace mv
