/*
 * Holds eight threads at a start flag, lets them register and read two sample counts at once, and
 * judges the tallied failures only after every thread has joined.
 */
#include "polar/trig_table_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace hubvalve {
namespace {

// A fresh process: eight threads race the first registration of the same counts.
TEST(TrigTableCacheConcurrency, FirstRegistrationFromManyThreads) {
  std::atomic<bool> go{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
      }
      for (int round = 0; round < 50; ++round) {
        // Round plus thread parity picks the count: in round 0 even threads ask for 3600 and odd
        // ones for 360, then each swaps every round.
        const int n = (round + t) % 2 == 0 ? 3600 : 360;
        TrigTableCache::ensure(n);
        const double* c = TrigTableCache::cosTable(n);
        const double* s = TrigTableCache::sinTable(n);
        if (c == nullptr || s == nullptr || c[0] != 1.0 || s[0] != 0.0) {
          ++bad;
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(TrigTableCache::registeredCount(), 2);
}

}  // namespace
}  // namespace hubvalve
