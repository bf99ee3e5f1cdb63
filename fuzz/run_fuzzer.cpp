// libFuzzer target: each input becomes one run of a fresh algorithm object
// through the in-process host.
#include <QCoreApplication>
#include <QtGlobal>
#include <opencv2/core/utils/logger.hpp>

#include <cstdint>
#include <cstdlib>

#include "fuzz/run_case.h"

namespace {

// Thousands of runs would bury the fuzzer's own report under warnings.
void discardMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The background file is looked up beside the executable, which needs an application object.
  static QCoreApplication app(*argc, *argv);
  qInstallMessageHandler(discardMessages);
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  if (!hubvalve::writeBackgroundFixtures()) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hubvalve::SubstituteParamChannel channel;
  const bool result = hubvalve::runCaseOnce(hubvalve::decodeRunCase(data, size), channel);
  if (!hubvalve::runOutcomeConsistent(result, channel)) {
    std::abort();
  }
  return 0;
}
