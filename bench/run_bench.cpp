// Whole runs through the in-process host, the memory floor they are judged
// against, and the resident-memory soak.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "bench/bench_registry.h"
#include "bench/bench_summary.h"
#include "bench/synthetic_scene.h"
#include "host/roi_data.h"
#include "plugin/alg_eg.h"
#include "plugin/stored_background.h"
#include "tools/host/substitute_host.h"

namespace hubvalve {
namespace bench {

int backgroundId(const FrameSize& size) {
  return 7300 + size.cols / 1000;
}

namespace {

QString backgroundPath(const FrameSize& size) {
  return storedBackgroundPath(QCoreApplication::applicationDirPath(), backgroundId(size));
}

std::vector<QString>& backgroundsMade() {
  static std::vector<QString> made;
  return made;
}

// One host run of `alg` on the scene. Like an inspection station showing the
// last result, the host keeps the previous run's outputs until the next run
// replaces them; with `dropOutputs` it releases them right after each run,
// which lets the allocator hand the pages back to the system between runs.
struct HostRun {
  algEg alg;
  SubstituteImageSource source;
  SubstituteParamChannel channel;
  bool dropOutputs;

  HostRun(const Scene& scene, const FrameSize& size, int classify, bool drop = false)
      : dropOutputs(drop) {
    source.record.id = backgroundId(size);
    source.record.name = "bench";
    source.record.image = scene.camera;
    channel.inputs = runInputs(scene, classify, classify);
  }

  bool once(bool* classified = nullptr) {
    channel.calls.clear();  // the record of calls would grow without end
    const bool ok = alg.run(&source, &channel);
    if (classified) {
      *classified = !channel.outputs.value("baseImage").value<cv::Mat>().empty();
    }
    if (dropOutputs) {
      channel.outputs.clear();
    }
    return ok;
  }
};

void runOnce(benchmark::State& state, FrameSize size, int classify, bool dropOutputs) {
  HostRun host(renderScene(size.cols, size.rows), size, classify, dropOutputs);
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.once());
  }
  bool classified = false;
  const bool ok = host.once(&classified);
  state.counters["ok"] = ok ? 1 : 0;
  state.counters["classified"] = classified ? 1 : 0;
  expectResult(state, ok, "the run failed");
  expectResult(state, classified == (classify != 0),
               classify != 0 ? "the run gave no base image" : "the run classified unasked");
}

// The least a run must move: the working image, the display image and the
// exported display image, each written once (7 bytes per camera pixel), as one memcpy.
void memoryFloor(benchmark::State& state, FrameSize size) {
  const std::size_t bytes = std::size_t(size.cols) * size.rows * 7;
  std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.counters["bytes/s"] =
      benchmark::Counter(double(bytes), benchmark::Counter::kIsIterationInvariantRate);
}

// The same bytes copied into fresh allocations of the run's three images (1, 3
// and 3 bytes per pixel), released after each copy: what a run pays when the
// allocator returns its pages to the system between runs.
void freshMemoryFloor(benchmark::State& state, FrameSize size) {
  const std::size_t pixels = std::size_t(size.cols) * size.rows;
  const std::size_t parts[] = {pixels, 3 * pixels, 3 * pixels};
  std::vector<unsigned char> from(3 * pixels, 1);
  for (auto _ : state) {
    std::unique_ptr<unsigned char[]> to[3];
    for (int i = 0; i < 3; ++i) {
      to[i].reset(new unsigned char[parts[i]]);
      std::memcpy(to[i].get(), from.data(), parts[i]);
    }
    benchmark::ClobberMemory();
  }
}

// Resident set size in KiB; 0 where /proc is not there (the bench is a Linux tool).
double residentKiB() {
#if defined(__linux__)
  std::ifstream statm("/proc/self/statm");
  long total = 0, resident = 0;
  statm >> total >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
#else
  return 0;
#endif
}

void soak(benchmark::State& state, FrameSize size) {
  HostRun host(renderScene(size.cols, size.rows), size, 1);
  const int64_t warmUp = std::min<int64_t>(100, state.max_iterations / 10);
  int64_t done = 0;
  double warm = residentKiB();
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.once());
    if (++done == warmUp) {
      warm = residentKiB();
    }
  }
  state.counters[kRssWarmKiB] = warm;
  state.counters[kRssEndKiB] = residentKiB();
  state.counters[kSoakRuns] = double(done);
}

const FrameSize& goalSize() {
  return cameraSizes()[1];
}

// What classification adds before the branch computes anything: reading the
// stored background, and one deep copy of a working image (the branch makes
// its private copies of the working image and of the background).
void readBackground(benchmark::State& state, FrameSize size) {
  const QString path = backgroundPath(size);
  cv::Mat background;
  for (auto _ : state) {
    background = readStoredBackground(path, qint64(size.cols) * size.rows);
    benchmark::DoNotOptimize(background.data);
  }
  state.counters["read"] = background.empty() ? 0 : 1;
  expectResult(state, !background.empty(), "the stored background was not read");
}

void deepCopy(benchmark::State& state, FrameSize size) {
  const cv::Mat image(size.rows, size.cols, CV_8UC1, cv::Scalar(7));
  for (auto _ : state) {
    cv::Mat copy = image.clone();
    benchmark::DoNotOptimize(copy.data);
  }
}

void registerClassificationCosts() {
  const FrameSize& size = goalSize();
  stageNames().push_back(std::string("stage/readStoredBackground/") + size.label);
  benchmark::RegisterBenchmark(stageNames().back().c_str(), readBackground, size)
      ->Unit(benchmark::kMicrosecond);
  stageNames().push_back(std::string("stage/deepCopyOfWorkingImage/") + size.label);
  benchmark::RegisterBenchmark(stageNames().back().c_str(), deepCopy, size)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

bool installStoredBackground() {
  bool all = true;
  for (const FrameSize& size : cameraSizes()) {
    const QString path = backgroundPath(size);
    if (QFile::exists(path)) {
      continue;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (cv::imwrite(path.toLocal8Bit().toStdString(),
                    renderScene(size.cols, size.rows).background)) {
      backgroundsMade().push_back(path);
    } else {
      all = false;
    }
  }
  return all;
}

void removeStoredBackground() {
  for (const QString& path : backgroundsMade()) {
    QFile::remove(path);
  }
  backgroundsMade().clear();
}

void registerRunBenchmarks() {
  registerClassificationCosts();
  for (const FrameSize& size : cameraSizes()) {
    benchmark::RegisterBenchmark(floorName(size.label).c_str(), memoryFloor, size)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(freshFloorName(size.label).c_str(), freshMemoryFloor, size)
        ->Unit(benchmark::kMillisecond);
    for (int classify : {0, 1}) {
      benchmark::RegisterBenchmark(runName(size.label, classify).c_str(), runOnce, size, classify,
                                   false)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(droppedRunName(size.label).c_str(), runOnce, size, 0, true)
        ->Unit(benchmark::kMillisecond);
  }
}

void registerSoakBenchmark(int runs) {
  benchmark::RegisterBenchmark(kSoakName, soak, goalSize())
      ->Iterations(runs)
      ->Repetitions(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
}  // namespace hubvalve
