// libFuzzer target: each input damages a taught model folder and runs a fresh
// find algorithm object on it through the in-process host, then reads the model,
// its verdict floors and self-test and the command-line search on the same
// library; a broken output invariant aborts.
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "fuzz/find_case.h"

namespace {

const hubvalve::ModelFiles* gBase = nullptr;
QTemporaryDir* gScratch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  hubvalve::prepareFuzzProcess(argc, argv);
  static const hubvalve::ModelFiles base = hubvalve::taughtBaseModel();
  static QTemporaryDir scratch;
  if (base.isEmpty() || !scratch.isValid()) {
    std::abort();
  }
  gBase = &base;
  gScratch = &scratch;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const hubvalve::FindCase c = hubvalve::decodeFindCase(*gBase, data, size);
  hubvalve::SubstituteParamChannel channel;
  const bool result = hubvalve::runFindCase(c, gScratch->path(), channel);
  if (!hubvalve::findOutcomeConsistent(result, channel,
                                       cv::Size(c.camera.image.cols, c.camera.image.rows)) ||
      !hubvalve::findLogLinesPrintable() || !hubvalve::findExtrasConsistent(c, gScratch->path())) {
    std::abort();
  }
  return 0;
}
