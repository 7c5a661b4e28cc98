/*
 * Keeps the count in a shared atomic that each ticket also holds, so bytes return even after the
 * budget is destroyed.
 */
#include "shell/args_budget.h"

#include <utility>

namespace mv {

ArgsBudget::Ticket::Ticket(Ticket&& other) noexcept
    : used_(std::move(other.used_)), bytes_(std::exchange(other.bytes_, 0)) {}

ArgsBudget::Ticket::~Ticket() {
  if (used_) used_->fetch_sub(bytes_);
}

ArgsBudget::ArgsBudget(std::size_t limit)
    : limit_(limit), used_(std::make_shared<std::atomic<std::size_t>>(0)) {}

std::optional<ArgsBudget::Ticket> ArgsBudget::take(std::size_t bytes) {
  std::size_t used = used_->load();
  do {
    // Written as limit minus bytes so no sum can wrap: limit 100, used 60, bytes 41 gives 60 > 59,
    // refused.
    if (bytes > limit_ || used > limit_ - bytes) return std::nullopt;
  } while (!used_->compare_exchange_weak(used, used + bytes));
  return Ticket(used_, bytes);
}

}  // namespace mv
