// Bounds the bytes of command arguments that are in flight at once: taken
// when a request arrives, given back when it has been answered.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace mv {

class ArgsBudget {
 public:
  // Holds its bytes until destroyed; may outlive the budget it came from.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket();

   private:
    friend class ArgsBudget;
    Ticket(std::shared_ptr<std::atomic<std::size_t>> used, std::size_t bytes)
        : used_(std::move(used)), bytes_(bytes) {}
    std::shared_ptr<std::atomic<std::size_t>> used_;
    std::size_t bytes_;
  };

  explicit ArgsBudget(std::size_t limit);
  std::size_t limit() const { return limit_; }
  // None when the bytes would take the total above the limit.
  std::optional<Ticket> take(std::size_t bytes);
  std::size_t in_flight() const { return used_->load(); }

 private:
  std::size_t limit_;
  std::shared_ptr<std::atomic<std::size_t>> used_;
};

}  // namespace mv
