// Registration of the benchmark groups; main decides which groups run.
#pragma once

namespace hubvalve {
namespace bench {

void registerPolarBenchmarks();
void registerBackgroundBenchmarks();
void registerRunBenchmarks();
// Repeats a 5-megapixel run with classification `runs` times and records the
// resident set size after a warm-up and at the end.
void registerSoakBenchmark(int runs);

// Writes the stored background of the run benchmarks next to the executable
// (as the plug-in looks for it) and removes it again at exit when it made it.
bool installStoredBackground();
void removeStoredBackground();

}  // namespace bench
}  // namespace hubvalve
