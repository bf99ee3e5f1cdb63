// The teach window's promise at 5 MP: how soon after a drag ends the result of
// the circles it ended on is ready to show. The plug-in runs on the window's
// worker thread (PluginWorker), which also makes the result views; painting
// the widgets is left out (Qt Widgets stays out of the benchmark program).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "bench/bench_registry.h"
#include "bench/bench_summary.h"
#include "bench/synthetic_scene.h"
#include "tools/run/run_self_test.h"
#include "tools/teach/plugin_worker.h"

namespace hubvalve {
namespace bench {

namespace {

// The worker's results, handed over to the benchmark thread as they come.
class ResultWait {
 public:
  explicit ResultWait(PluginWorker* worker) {
    QObject::connect(
        worker, &PluginWorker::finished, &context_,
        [this](const TeachRunResult& r) {
          std::lock_guard<std::mutex> lock(mutex_);
          last_ = r;
          arrived_.notify_all();
        },
        Qt::DirectConnection);
  }
  TeachRunResult waitFor(std::uint64_t serial) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return last_.serial >= serial; });
    return last_;
  }

 private:
  QObject context_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  TeachRunResult last_;
};

RunRequest teachRequest(const Scene& scene, const FrameSize& size) {
  RunRequest r;
  r.name = QStringLiteral("teach");
  r.center = QPointF(scene.hub.x, scene.hub.y);
  r.roi = {{scene.valve.x, scene.valve.y, scene.valveRadius}};
  r.barRoi = {{scene.spoke.x, scene.spoke.y, scene.spokeRadius}};
  r.barNum = scene.barNum;
  r.classify = 1;
  r.ibackground = 1;
  r.backgroundId = backgroundId(size);
  r.backgroundThresh = 30;
  return r;
}

// The plug-in beside the program on the worker's thread; false (the benchmark skipped) when it
// fails.
bool startWorker(benchmark::State& state, PluginWorker& worker) {
  QString error;
  if (!worker.start(QCoreApplication::applicationDirPath() + QStringLiteral("/hubvalve"), &error)) {
    state.SkipWithError(qPrintable(error));
    return false;
  }
  return true;
}

// behindRun false: the worker is idle when the drag ends, so one run and the
// views. behindRun true: the release comes just as the run for the drag's
// previous position starts, the worst case: that whole run, then the last one
// and the views (an upper bound, since a run in flight is partly done).
void dragEnd(benchmark::State& state, FrameSize size, bool behindRun) {
  const Scene scene = renderScene(size.cols, size.rows);
  PluginWorker worker;
  if (!startWorker(state, worker)) {
    return;
  }
  ResultWait wait(&worker);
  RunRequest request = teachRequest(scene, size);
  bool ok = true;
  float shift = 1.0f;
  for (auto _ : state) {
    // The valve circle a pixel to and fro, as the end of a drag moves it.
    shift = -shift;
    request.roi[0].x = scene.valve.x + shift;
    if (behindRun) {
      RunRequest previous = request;
      previous.roi[0].x -= shift;
      wait.waitFor(worker.submit(previous, scene.camera));
    }
    const TeachRunResult result = wait.waitFor(worker.submit(request, scene.camera));
    benchmark::DoNotOptimize(result.views.strip.constBits());
    ok = ok && result.outcome.result && !result.views.weightMat.isNull();
  }
  expectResult(state, ok, "the teach run failed or gave no weight image");
}

// What the window adds after each run: the run's model written to a scratch
// folder, read back as the finder reads it, and self-tested on the camera image.
void verdictOfRun(benchmark::State& state, FrameSize size) {
  const Scene scene = renderScene(size.cols, size.rows);
  PluginWorker worker;
  if (!startWorker(state, worker)) {
    return;
  }
  ResultWait wait(&worker);
  const RunRequest request = teachRequest(scene, size);
  const TeachRunResult run = wait.waitFor(worker.submit(request, scene.camera));
  std::optional<ModelSelfTest> test;
  QString error;
  for (auto _ : state) {
    test = selfTestRunOutcome(run.request, run.outcome, scene.camera, scene.background, &error);
  }
  expectResult(state, test.has_value(), "the run's model did not load");
  if (test) {
    state.counters["ok"] = test->ok;
    state.counters["selfTestMs"] = test->elapsedMs;
  }
}

}  // namespace

void registerTeachBenchmarks() {
  // At the goal's 5 MP only: with the floors it takes seconds, and the smoke run times every one.
  for (const FrameSize& size : cameraSizes()) {
    if (std::string(size.label) == "2448x2048") {
      benchmark::RegisterBenchmark((std::string("teach/verdict of a run/") + size.label).c_str(),
                                   verdictOfRun, size)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const FrameSize& size : cameraSizes()) {
    for (bool behind : {false, true}) {
      benchmark::RegisterBenchmark(teachDragEndName(size.label, behind).c_str(), dragEnd, size,
                                   behind)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace bench
}  // namespace hubvalve
