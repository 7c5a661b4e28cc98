/*
 * Tests the limit arithmetic, a ticket moved out that outlives its budget, and eight threads
 * racing to take bytes.
 */
#include "shell/args_budget.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mv {
namespace {

TEST(ArgsBudget, RefusesBeyondTheLimitAndTakesAgainOnceGivenBack) {
  ArgsBudget budget(100);
  auto a = budget.take(60);
  ASSERT_TRUE(a);
  EXPECT_FALSE(budget.take(41)) << "60 + 41 is above 100";
  EXPECT_FALSE(budget.take(SIZE_MAX)) << "no wrap-around";
  {
    auto b = budget.take(40);
    ASSERT_TRUE(b);
    EXPECT_EQ(budget.in_flight(), 100u);
    EXPECT_FALSE(budget.take(1));
  }
  // The reset alone returns the 60, since b gave back its 40 at the end of its block.
  a.reset();
  EXPECT_EQ(budget.in_flight(), 0u);
  EXPECT_TRUE(budget.take(100));
}

TEST(ArgsBudget, ATicketMayOutliveItsBudgetAndMovesWithoutGivingBackTwice) {
  std::optional<ArgsBudget::Ticket> kept;
  {
    ArgsBudget budget(10);
    auto t = budget.take(7);
    ASSERT_TRUE(t);
    kept.emplace(std::move(*t));
    t.reset();  // the moved-from ticket gives back nothing
    EXPECT_EQ(budget.in_flight(), 7u);
  }
  kept.reset();  // no use after free of the counter
}

TEST(ArgsBudget, ThreadsTakingAtOnceNeverPassTheLimit) {
  ArgsBudget budget(1000);
  std::vector<std::thread> threads;
  std::atomic<bool> over{false};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 20000; ++n) {
        auto t = budget.take(300);
        // Each pass holds 300 until t dies at the end of the iteration, so at most three tickets
        // fit in 1000 at once.
        if (budget.in_flight() > 1000) over = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(over);
  // Every ticket is gone once the threads have joined.
  EXPECT_EQ(budget.in_flight(), 0u);
}

}  // namespace
}  // namespace mv
