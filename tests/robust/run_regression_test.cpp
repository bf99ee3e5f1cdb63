// Faults found by fuzzing whole runs, each pinned by the smallest case that shows it.
#include <gtest/gtest.h>

#include "fuzz/run_case.h"
#include "tests/robust/test_application.h"
#include "tests/support/log_capture.h"

namespace hubvalve {
namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new TestApplication(false));

// One warp of the whole foreground per spoke: 3599 spokes took seconds per run
// (over a minute under sanitizers). Beyond 100 spokes the fold is refused.
TEST(RunRegression, BackgroundFoldWithThousandsOfSpokesIsRefused) {
  const struct {
    int barNum;
    bool folded;
  } cases[] = {{100, true}, {101, false}, {3599, false}};
  for (const auto& c : cases) {
    RunCase run = wheelCase(480, 640, CV_8UC1, (40u << 8) | 1);
    run.ifClasify = 1;
    run.ibackground = 1;
    run.barNum = c.barNum;
    SubstituteParamChannel channel;
    hubvalve_test::LogCapture log;
    EXPECT_TRUE(runCaseOnce(run, channel)) << c.barNum;
    EXPECT_EQ(channel.outputs.value("weightMat").value<cv::Mat>().empty(), !c.folded) << c.barNum;
    EXPECT_EQ(
        log.has(QtWarningMsg,
                QStringLiteral("barNum too large for the background branch : %1").arg(c.barNum)),
        !c.folded)
        << c.barNum;
  }
}

}  // namespace
}  // namespace hubvalve
