// hubvalve-bench: Google Benchmark figures of the plug-in, one thread, with
// the ratios against the peers printed after the run.
//
// Own flags (the rest go to Google Benchmark):
//   --hv_soak[=N]       also run N 5-megapixel runs and report resident memory (10000)
//   --hv_markdown=PATH  write the summary tables to PATH as well
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/bench_registry.h"
#include "bench/bench_summary.h"

namespace {

// The plug-in logs every run; a host files that away, here it would only
// drown the figures.
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

struct OwnFlags {
  int soakRuns = 0;
  std::string markdownPath;
};

// Takes the --hv_ flags out of argv so Google Benchmark sees only its own.
OwnFlags takeOwnFlags(int& argc, char** argv) {
  OwnFlags flags;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hv_soak") {
      flags.soakRuns = 10000;
    } else if (arg.rfind("--hv_soak=", 0) == 0) {
      flags.soakRuns = std::atoi(arg.c_str() + std::strlen("--hv_soak="));
    } else if (arg.rfind("--hv_markdown=", 0) == 0) {
      flags.markdownPath = arg.substr(std::strlen("--hv_markdown="));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  const OwnFlags flags = takeOwnFlags(argc, argv);
  // The plug-in finds the stored background beside the application's executable.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication app(qtArgc, qtArgv);
  qInstallMessageHandler(dropMessage);
  // The comparisons are single-threaded; OpenCV's pool would otherwise split the peers' work.
  cv::setNumThreads(1);

  namespace hb = hubvalve::bench;
  if (!hb::installStoredBackground()) {
    std::cerr << "hubvalve-bench: cannot write the stored background beside the executable\n";
  }
  hb::registerPolarBenchmarks();
  hb::registerBackgroundBenchmarks();
  hb::registerRunBenchmarks();
  hb::registerTeachBenchmarks();
  hb::registerCentreBenchmarks();
  hb::registerLibraryBenchmarks();
  hb::registerSynthBenchmarks();
#ifdef HUBVALVE_BENCH_FINDER
  hb::registerFinderBenchmarks();
#endif
#ifdef HUBVALVE_BENCH_RECOGNISE
  hb::registerRecogniseBenchmarks();
#endif
  if (flags.soakRuns > 0) {
    hb::registerSoakBenchmark(flags.soakRuns);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  hb::CollectingReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  hb::printSummary(reporter, std::cout);
  if (!flags.markdownPath.empty()) {
    std::ofstream markdown(flags.markdownPath);
    hb::printSummary(reporter, markdown);
  }
  hb::removeStoredBackground();
  benchmark::Shutdown();
  for (const std::string& failure : reporter.failed()) {
    std::cerr << "hubvalve-bench: failed: " << failure << "\n";
  }
  return reporter.failed().empty() ? 0 : 1;
}
