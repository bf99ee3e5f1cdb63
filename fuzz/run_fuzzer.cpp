// libFuzzer target: each input becomes one run of a fresh algorithm object
// through the in-process host, then one run of a fresh find plug-in object on
// the same camera image and centre.
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "fuzz/find_case.h"
#include "fuzz/run_case.h"

namespace {

// A library of one model taught on the wheel the 640 x 480 cases draw.
QString gFindLibrary;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  hubvalve::prepareFuzzProcess(argc, argv);
  static QTemporaryDir scratch;
  gFindLibrary = scratch.filePath(QStringLiteral("library"));
  if (!scratch.isValid() || !hubvalve::writeFindLibrary(gFindLibrary)) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hubvalve::SubstituteParamChannel channel;
  const hubvalve::RunCase runCase = hubvalve::decodeRunCase(data, size);
  const bool result = hubvalve::runCaseOnce(runCase, channel);
  if (!hubvalve::runOutcomeConsistent(result, channel)) {
    std::abort();
  }
  hubvalve::SubstituteParamChannel findChannel;
  const bool found = hubvalve::runFindOnRunCase(runCase, gFindLibrary, findChannel);
  if (!hubvalve::findOutcomeConsistent(found, findChannel,
                                       cv::Size(runCase.image.cols, runCase.image.rows))) {
    std::abort();
  }
  return 0;
}
