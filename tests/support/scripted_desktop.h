// A desktop for unit tests: records the addresses it is asked to open and
// answers the folder chooser and the approval prompt from a script.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace mv::testing {

class ScriptedDesktop final : public platform::Desktop {
 public:
  using Answer = Result<platform::HelperOutput>;

  // A helper that wrote out and ended with status.
  static Answer exited(std::string out, int status = 0) {
    return platform::HelperOutput{status, std::move(out)};
  }
  // A helper that a signal ended.
  static Answer signalled() { return platform::HelperOutput{std::nullopt, {}}; }

  // The next answers of each dialog, in order; an empty script answers a
  // helper that could not start. A hook, when set, runs first (while the
  // dialog counts as open) and may block.
  void script_pick(Answer a) { push(picks_, std::move(a)); }
  void script_approval(Answer a) { push(approvals_, std::move(a)); }
  std::function<void()> while_open;
  void fail_open_url(std::string reason) {
    std::lock_guard lock(mu_);
    open_failure_ = std::move(reason);
  }

  void set_parent_window(ParentWindow parent) override {
    std::lock_guard lock(mu_);
    parent_ = std::move(parent);
  }
  std::optional<ParentWindow> parent_window() const {
    std::lock_guard lock(mu_);
    return parent_;
  }

  Status open_url(std::string_view url) override {
    std::lock_guard lock(mu_);
    opened_.emplace_back(url);
    if (!open_failure_.empty()) return error(open_failure_);
    return ok_status();
  }
  Answer pick_folder() override {
    count(pick_calls_);
    if (while_open) while_open();
    return pop(picks_);
  }
  Answer ask_approval(std::string_view text) override {
    {
      std::lock_guard lock(mu_);
      approval_texts_.emplace_back(text);
    }
    if (while_open) while_open();
    return pop(approvals_);
  }
  void end_dialogs() override {
    std::lock_guard lock(mu_);
    ++ended_;
  }
  int dialogs_ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::string> approval_texts() const {
    std::lock_guard lock(mu_);
    return approval_texts_;
  }
  int pick_calls() const {
    std::lock_guard lock(mu_);
    return pick_calls_;
  }

 private:
  void push(std::deque<Answer>& q, Answer a) {
    std::lock_guard lock(mu_);
    q.push_back(std::move(a));
  }
  Answer pop(std::deque<Answer>& q) {
    std::lock_guard lock(mu_);
    if (q.empty()) return error("no helper in this test");
    Answer a = std::move(q.front());
    q.pop_front();
    return a;
  }
  void count(int& n) {
    std::lock_guard lock(mu_);
    ++n;
  }

  mutable std::mutex mu_;
  std::deque<Answer> picks_;
  std::deque<Answer> approvals_;
  std::vector<std::string> opened_;
  std::vector<std::string> approval_texts_;
  std::string open_failure_;
  std::optional<ParentWindow> parent_;
  int pick_calls_ = 0;
  int ended_ = 0;
};

}  // namespace mv::testing
