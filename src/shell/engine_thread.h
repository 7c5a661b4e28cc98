// The thread every GTK and WebKit call of the shell runs on: the one that
// built the shell. Checked in debug and sanitizer builds; free elsewhere.
#pragma once

#include <thread>

namespace mv {

class EngineThread {
 public:
  EngineThread() = default;  // the constructing thread
  bool is_current() const { return std::this_thread::get_id() == id_; }

 private:
  std::thread::id id_ = std::this_thread::get_id();
};

// Ends the program with the call site when an engine call is made off the
// engine's thread.
void assert_engine_thread_failed(const char* where);

#ifdef MV_CHECK_THREADS
#define MV_ASSERT_ENGINE_THREAD(thread) \
  ((thread).is_current() ? (void)0 : ::mv::assert_engine_thread_failed(__func__))
#else
#define MV_ASSERT_ENGINE_THREAD(thread) ((void)0)
#endif

}  // namespace mv
