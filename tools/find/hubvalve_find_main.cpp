// hubvalve-find: finds the valve on camera images with a library of taught
// models (docs/find.md).
#include <QCoreApplication>
#include <opencv2/core/utils/logger.hpp>

#include <cstdlib>

#include "tools/find/find_cli.h"

int main(int argc, char** argv) {
  // A missing stored background is no error here; OpenCV would say it on every image.
  if (!std::getenv("OPENCV_LOG_LEVEL")) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  }
  // Stored backgrounds are found beside this program, as the plug-in finds them.
  QCoreApplication app(argc, argv);
  return hubvalve::runFindCommandLine(QCoreApplication::arguments());
}
