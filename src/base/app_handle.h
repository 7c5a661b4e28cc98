// What the shell hands to the setup hook and the command handler: the
// application-data folder, the task runtime and the managed state.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"
#include "base/task_runtime.h"

namespace mv {

class AppHandle {
 public:
  AppHandle(std::optional<std::filesystem::path> app_data_dir, TaskRuntime& runtime)
      : app_data_dir_(std::move(app_data_dir)), runtime_(runtime) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // The per-user folder named by the application identifier; none when unknown.
  const std::optional<std::filesystem::path>& app_data_dir() const { return app_data_dir_; }
  TaskRuntime& runtime() { return runtime_; }

  // Keeps at most one value per type; the first registration wins.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    MutexLock lock(mu_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  // The settings of a plugin the shell was built with (e.g. "updater");
  // null when no such plugin was registered.
  void add_plugin(std::string name, Json settings) {
    MutexLock lock(mu_);
    plugins_.insert_or_assign(std::move(name), std::make_shared<const Json>(std::move(settings)));
  }
  std::shared_ptr<const Json> plugin(std::string_view name) const {
    MutexLock lock(mu_);
    auto it = plugins_.find(name);
    return it == plugins_.end() ? nullptr : it->second;
  }

  // Runs cancel when the shell goes, before it waits for the calls in flight:
  // it ends what they wait for from outside the runtime (requests, dialogs).
  void on_shut_down(std::function<void()> cancel) {
    MutexLock lock(mu_);
    cancels_.push_back(std::move(cancel));
  }
  // The shell's last step: cancels, then waits for the runtime to go quiet
  // and ends it. Its states go with the handle.
  void shut_down() {
    std::vector<std::function<void()>> cancels;
    {
      MutexLock lock(mu_);
      cancels.swap(cancels_);
    }
    for (auto& cancel : cancels) cancel();
    runtime_.shut_down();
  }

  template <class T>
  std::shared_ptr<T> state() const {
    MutexLock lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::optional<std::filesystem::path> app_data_dir_;
  TaskRuntime& runtime_;
  mutable Mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> states_ MV_GUARDED_BY(mu_);
  std::map<std::string, std::shared_ptr<const Json>, std::less<>> plugins_ MV_GUARDED_BY(mu_);
  std::vector<std::function<void()>> cancels_ MV_GUARDED_BY(mu_);
};

}  // namespace mv
