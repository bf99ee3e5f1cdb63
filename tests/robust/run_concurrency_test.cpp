// Separate binary: the first test must start in a fresh process, so that the
// first registration of the strip's trig tables happens inside the race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fuzz/run_case.h"
#include "tests/robust/test_application.h"

namespace hubvalve {
namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new TestApplication(true));

constexpr int kThreads = 8;

// Classification off: the background branch draws from the shared C random
// generator, so only runs without it have one right answer to compare.
std::vector<RunCase> deterministicCases() {
  std::vector<RunCase> cases;
  const int types[] = {CV_8UC1, CV_8UC3, CV_8UC4};
  for (uint32_t k = 0; k < 9; ++k) {
    // Valve angle (seed >> 8) walks the turn; the low bits move hub and spoke count.
    RunCase c = wheelCase(480, 640, types[k % 3], (k * 41u) << 8 | k);
    if (k % 4 == 3) {
      c.flagCircle = 1;  // spoke-only mode
    }
    if (k % 3 == 2) {
      c.ibackground = 1;  // loaded and published, not used
    }
    cases.push_back(c);
  }
  return cases;
}

struct Outcome {
  bool result = false;
  QByteArray outputs;
};

Outcome runOnce(const RunCase& c) {
  SubstituteParamChannel channel;
  Outcome o;
  o.result = runCaseOnce(c, channel);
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

TEST(RunConcurrency, EightAlgorithmObjectsAgreeWithSingleThreadedRuns) {
  const std::vector<RunCase> cases = deterministicCases();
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
  for (size_t i = 0; i < n; ++i) {
    const Outcome reference = runOnce(cases[i]);
    EXPECT_TRUE(reference.result) << "case " << i;
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r < kRounds; ++r) {
        const Outcome& o = seen[t][r * n + i];
        EXPECT_EQ(o.result, reference.result) << "case " << i << " thread " << t;
        EXPECT_TRUE(o.outputs == reference.outputs) << "case " << i << " thread " << t;
      }
    }
  }
}

// With classification on the outputs may differ run to run, but every run must
// still finish consistently while the others work beside it.
TEST(RunConcurrency, ClassificationRunsSideBySide) {
  std::vector<RunCase> cases = deterministicCases();
  for (RunCase& c : cases) {
    c.ifClasify = 1;
    c.ibackground = 1;
  }
  std::atomic<int> inconsistent{0};
  runTogether([&](int t) {
    for (size_t j = 0; j < cases.size(); ++j) {
      SubstituteParamChannel channel;
      const bool result = runCaseOnce(cases[(j + static_cast<size_t>(t)) % cases.size()], channel);
      if (!runOutcomeConsistent(result, channel)) {
        ++inconsistent;
      }
    }
  });
  EXPECT_EQ(inconsistent.load(), 0);
}

}  // namespace
}  // namespace hubvalve
