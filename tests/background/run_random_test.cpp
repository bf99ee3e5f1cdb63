// The run generator against the C library's rand(), and its restart per run.
#include "background/run_random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace hubvalve {
namespace {

std::vector<int> draws(CRandSequence& s, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(s.next());
  }
  return out;
}

#if defined(_WIN32) || defined(__GLIBC__)
// The sequences the teach runs reproduce: rand() after srand(seed), seed 1 being a fresh process's.
TEST(RunRandom, GivesTheCLibrarysRandSequence) {
  for (const unsigned seed : {1u, 0u, 2u, 12345u, 0xffffffffu}) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    CRandSequence sequence(seed);
    for (int i = 0; i < 5000; ++i) {
      ASSERT_EQ(sequence.next(), std::rand()) << "draw " << i;
    }
  }
}
#endif

TEST(RunRandom, EveryRunAndThreadStartsFromTheSameState) {
  restartRunRandom();
  const std::vector<int> first = draws(runRandom(), 500);
  CRandSequence fresh(1);
  EXPECT_EQ(first, draws(fresh, 500));
  restartRunRandom();
  EXPECT_EQ(draws(runRandom(), 500), first);
  std::vector<std::vector<int>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      restartRunRandom();
      seen[t] = draws(runRandom(), 500);
    });
  }
  for (std::thread& th : threads) {
    th.join();
  }
  for (const std::vector<int>& s : seen) {
    EXPECT_EQ(s, first);
  }
  seedRunRandom(7);
  const std::vector<int> seven = draws(runRandom(), 500);
  EXPECT_NE(seven, first);
  restartRunRandom();
  EXPECT_EQ(draws(runRandom(), 500), seven);
  seedRunRandom(1);
}

}  // namespace
}  // namespace hubvalve
