// Separate binary: the first test must start in a fresh process, so that the
// first registration of the strip's trig tables happens inside the race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fuzz/run_case.h"
#include "tests/robust/test_application.h"

namespace hubvalve {
namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new TestApplication(true));

constexpr int kThreads = 8;

// Every mode and image kind, half of them through the background branch. That
// branch draws from the shared C random generator; on these clean synthetic
// wheels every draw gathers the same rim, so its result is still unique (the
// test checks that before relying on it).
std::vector<RunCase> raceCases() {
  std::vector<RunCase> cases;
  const int types[] = {CV_8UC1, CV_8UC3, CV_8UC4};
  for (uint32_t k = 0; k < 10; ++k) {
    // Valve angle (seed >> 8) walks the turn; the low bits move hub and spoke count.
    RunCase c = wheelCase(480, 640, types[k % 3], (k * 41u) << 8 | k);
    if (k % 4 == 3) {
      c.flagCircle = 1;  // spoke-only mode
    }
    c.ibackground = k % 3 == 2 ? 0 : 1;
    c.ifClasify = k % 2;
    cases.push_back(c);
  }
  return cases;
}

struct Outcome {
  bool result = false;
  bool folded = false;  // the background branch delivered its weight image
  QByteArray outputs;
};

Outcome runOnce(const RunCase& c) {
  SubstituteParamChannel channel;
  Outcome o;
  o.result = runCaseOnce(c, channel);
  o.folded = !channel.outputs.value("weightMat").value<cv::Mat>().empty();
  o.outputs = fingerprintOutputs(channel);
  return o;
}

// Starts kThreads threads together; thread t calls body(t).
template <typename Body>
void runTogether(Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      body(t);
    });
  }
  go = true;
  for (std::thread& th : threads) {
    th.join();
  }
}

// The same case run again after the generator has moved on: equal outputs mean
// the random draws did not decide the result.
bool independentOfRandomDraws(const RunCase& c, const Outcome& reference) {
  for (int i = 0; i < 1000; ++i) {
    std::rand();
  }
  return runOnce(c).outputs == reference.outputs;
}

TEST(RunConcurrency, EightAlgorithmObjectsAgreeWithSingleThreadedRuns) {
  const std::vector<RunCase> cases = raceCases();
  constexpr int kRounds = 2;
  const size_t n = cases.size();
  // seen[t][r * n + i]: thread t's outcome of case i in round r.
  std::vector<std::vector<Outcome>> seen(kThreads, std::vector<Outcome>(kRounds * n));
  runTogether([&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      for (size_t j = 0; j < n; ++j) {
        const size_t i = (j + static_cast<size_t>(t)) % n;  // threads start on different cases
        seen[t][r * n + i] = runOnce(cases[i]);
      }
    }
  });
  int folded = 0;
  for (size_t i = 0; i < n; ++i) {
    const Outcome reference = runOnce(cases[i]);
    EXPECT_TRUE(reference.result) << "case " << i;
    ASSERT_TRUE(independentOfRandomDraws(cases[i], reference)) << "case " << i;
    folded += reference.folded ? 1 : 0;
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r < kRounds; ++r) {
        const Outcome& o = seen[t][r * n + i];
        EXPECT_EQ(o.result, reference.result) << "case " << i << " thread " << t;
        EXPECT_TRUE(o.outputs == reference.outputs) << "case " << i << " thread " << t;
      }
    }
  }
  EXPECT_EQ(folded, 4);  // the branch ran to the end in the odd cases with a background: 1, 3, 7, 9
}

}  // namespace
}  // namespace hubvalve
