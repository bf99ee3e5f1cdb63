// One QCoreApplication for a whole test binary: runs look their stored
// background up beside the executable, which needs an application object.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtGlobal>
#include <opencv2/core/utils/logger.hpp>

#include <memory>

#include "fuzz/run_case.h"

namespace hubvalve {

class TestApplication : public ::testing::Environment {
 public:
  // quiet: drop Qt's messages (thousands of runs would each log their warnings).
  explicit TestApplication(bool quiet) : quiet_(quiet) {}

  void SetUp() override {
    static int argc = 1;
    static char name[] = "hubvalve_robust_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
    // A host declares its value types before it hands any in. Qt guards its type
    // registry with a lock that ThreadSanitizer cannot see in the uninstrumented
    // library, so first registrations racing in threads would be reported falsely.
    qMetaTypeId<HV_DETECTOR_ROI_DATA>();
    qMetaTypeId<cv::Mat>();
    if (quiet_) {
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
      cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    }
    ASSERT_TRUE(writeBackgroundFixtures());
  }

  void TearDown() override { app_.reset(); }

 private:
  bool quiet_;
  std::unique_ptr<QCoreApplication> app_;
};

}  // namespace hubvalve
