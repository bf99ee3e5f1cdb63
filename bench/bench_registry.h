// Registration of the benchmark groups; main decides which groups run.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/synthetic_scene.h"

namespace hubvalve {
namespace bench {

// Marks the benchmark as failed when the work it timed did not give its
// result: the figure is dropped and the program exits with 1, so a broken path
// fails the smoke test instead of being timed.
inline void expectResult(benchmark::State& state, bool ok, const char* what) {
  if (!ok) {
    state.SkipWithError(what);
  }
}

void registerPolarBenchmarks();
void registerBackgroundBenchmarks();
void registerRunBenchmarks();
// Recognition among 1 to 100 taught models plus the valve, and its peer.
void registerRecogniseBenchmarks();
// Repeats a 5-megapixel run with classification `runs` times and records the
// resident set size after a warm-up and at the end.
void registerSoakBenchmark(int runs);

// 1000 models through the shared library cache: first load, one change, recognition.
void registerLibraryBenchmarks();

// Wheel centre (refined and found) and teach suggestions at 5 MP.
void registerCentreBenchmarks();
// The accuracy suites' renderer at 5 MP: classic, and styled under every line condition.
void registerSynthBenchmarks();
// The valve finder at 5 MP against warpPolar + matchTemplate.
void registerFinderBenchmarks();

// The teach window's plug-in worker: the result after a drag ends.
void registerTeachBenchmarks();

// Record id of the stored background of a camera size, chosen so it does not
// meet a station's real files.
int backgroundId(const FrameSize& size);

// Writes the stored background of the run benchmarks next to the executable
// (as the plug-in looks for it) and removes it again at exit when it made it.
bool installStoredBackground();
void removeStoredBackground();

}  // namespace bench
}  // namespace hubvalve
