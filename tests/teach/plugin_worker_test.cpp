// The teach window's worker thread with the real plug-in: the newest request
// wins, and results arrive in order. Also run under ThreadSanitizer.
#include "tools/teach/plugin_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <vector>

namespace hubvalve {
namespace {

// Tests wait for the worker's signal; this only ends a hang, far above the
// slowest run and self-test under the sanitizers on two loaded cores.
constexpr int kResultWaitMs = 300000;

// Queued results need an event loop's application object.
class PluginWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "hubvalve_plugin_worker_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

  std::unique_ptr<QCoreApplication> app_;
};

TEST_F(PluginWorkerTest, RunsTheNewestRequestAndDropsTheWaitingOnes) {
  PluginWorker worker;
  QString error;
  ASSERT_TRUE(worker.start(QStringLiteral(HUBVALVE_PLUGIN_PATH), &error)) << error.toStdString();
  std::vector<TeachRunResult> results;
  QObject receiver;
  QObject::connect(&worker, &PluginWorker::finished, &receiver,
                   [&](const TeachRunResult& r) { results.push_back(r); });
  const cv::Mat image(600, 800, CV_8UC1, cv::Scalar(60));
  RunRequest request;
  request.center = QPointF(400, 300);
  request.roi = {{600, 300, 10}};
  request.barRoi = {{500, 300, 15}};
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    request.barNum = i + 1;
    worker.submit(request, image);
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !results.empty() && results.back().serial == worker.latestSerial(); },
      kResultWaitMs));
  EXPECT_EQ(results.back().request.barNum, kRequests) << "the newest request ran last";
  EXPECT_LT(results.size(), static_cast<size_t>(kRequests)) << "requests waiting were replaced";
  for (size_t i = 1; i < results.size(); ++i) {
    EXPECT_LT(results[i - 1].serial, results[i].serial);
  }
}

TEST_F(PluginWorkerTest, ReportsAPluginThatDoesNotLoad) {
  PluginWorker worker;
  QString error;
  EXPECT_FALSE(worker.start(QStringLiteral("/nonexistent/hubvalve"), &error));
  EXPECT_TRUE(error.contains("not loadable")) << error.toStdString();
  EXPECT_EQ(worker.submit(RunRequest{}, cv::Mat()), 0u);
}

}  // namespace
}  // namespace hubvalve
