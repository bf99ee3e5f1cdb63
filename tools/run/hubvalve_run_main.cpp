// hubvalve-run: drives the plug-in like the inspection host (docs/cli.md).
#include <QCoreApplication>
#include <opencv2/core/utils/logger.hpp>

#include <cstdlib>

#include "tools/run/run_cli.h"

int main(int argc, char** argv) {
  // OpenCV's own warnings (a missing stored background) would mix with the
  // progress lines; the plug-in's log in result.json says the same.
  if (!std::getenv("OPENCV_LOG_LEVEL")) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  }
  // The plug-in and the backGround/ folder are found beside this program.
  QCoreApplication app(argc, argv);
  return hubvalve::runCommandLine(QCoreApplication::arguments());
}
