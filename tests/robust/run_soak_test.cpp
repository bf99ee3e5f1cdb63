// Ten thousand runs in one process: resident memory must stay flat. Linux only
// (reads /proc/self/statm); kept out of the ordinary test run by its label.
// HUBVALVE_SOAK_RUNS sets another count: the ordinary run has a short soak too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/run_case.h"
#include "tests/robust/test_application.h"

namespace hubvalve {
namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new TestApplication(true));

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long sizePages = 0;
  long residentPages = 0;
  statm >> sizePages >> residentPages;
  return residentPages * sysconf(_SC_PAGESIZE);
}

int soakRuns() {
  const char* runs = std::getenv("HUBVALVE_SOAK_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 10000;
}

// The mix a long-running station sees: every mode, every image kind, the
// background branch run to the end and stopped on the way, and refused runs.
std::vector<RunCase> soakCases() {
  std::vector<RunCase> cases;
  const int types[] = {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1};
  for (uint32_t k = 0; k < 12; ++k) {
    RunCase c = wheelCase(480, 640, types[k % 4], (k * 29u) << 8 | k);
    c.flagCircle = k % 5 == 4 ? 1 : 0;
    c.ifClasify = k % 2;
    c.ibackground = k % 4 == 2 ? 0 : 1;
    // The station first; then a one-pixel, a colour, a broken and a missing file.
    c.recordId = k < 8 ? 1 : static_cast<int32_t>(k) - 6;
    if (k == 7) {
      c.barNum = 0;  // refused inside the pipeline
    }
    if (k == 11) {
      c.roi.regionMat = cv::Mat();  // refused at the size check
    }
    cases.push_back(c);
  }
  // A station file of its own, read through the stored-background reader each time.
  RunCase own = wheelCase(480, 640, CV_8UC1, (77u << 8) | 2);
  own.ifClasify = 1;
  own.ibackground = 1;
  std::vector<uchar> bmp;
  cv::imencode(".bmp", cv::Mat(480, 640, CV_8UC1, cv::Scalar(30)), bmp);
  own.backgroundFile =
      QByteArray(reinterpret_cast<const char*>(bmp.data()), static_cast<int>(bmp.size()));
  cases.push_back(own);
  return cases;
}

TEST(RunSoak, ManyRunsKeepResidentMemoryFlat) {
  const std::vector<RunCase> cases = soakCases();
  const int runs = soakRuns();
  int folded = 0;  // runs that went through the whole background branch
  auto runBatch = [&](int count) {
    for (int i = 0; i < count; ++i) {
      SubstituteParamChannel channel;
      const bool result = runCaseOnce(cases[static_cast<size_t>(i) % cases.size()], channel);
      ASSERT_TRUE(runOutcomeConsistent(result, channel)) << "run " << i;
      folded += channel.outputs.value("weightMat").value<cv::Mat>().empty() ? 0 : 1;
    }
  };
  // Warm-up: tables, colour table, allocator arenas and Qt's registries settle first
  // (a hundred rounds of the mix; the heap still wanders by a few megabytes after).
  runBatch(100 * static_cast<int>(cases.size()));
  const long before = residentBytes();
  folded = 0;
  runBatch(runs);
  const long growth = residentBytes() - before;
  RecordProperty("resident_bytes_before", std::to_string(before));
  RecordProperty("resident_growth_bytes", std::to_string(growth));
  // Over 10,000 runs a kilobyte kept per run would already break this bound;
  // the short soak (2,000 runs) catches four kilobytes a run.
  EXPECT_LT(growth, 8L << 20) << "resident memory grew by " << growth << " bytes in " << runs
                              << " runs";
  EXPECT_GT(folded, runs / static_cast<int>(cases.size()))
      << "too few runs reached the end of the background branch";
}

}  // namespace
}  // namespace hubvalve
