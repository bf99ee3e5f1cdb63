// Collects the figures of every benchmark of one process and prints the
// comparisons between peers (ratios, differences, goals) after the run, so a
// ratio is always taken between two figures measured on the same machine state.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace hubvalve {
namespace bench {

// Benchmark names, shared by the registrations and the summary.
std::string unwrapName(const char* peer, const char* sizeLabel, int rows);
std::string runName(const char* sizeLabel, int ifClasify);
std::string floorName(const char* sizeLabel);
// The floor's bytes written into freshly allocated memory.
std::string freshFloorName(const char* sizeLabel);
// Classification off, the host releasing the outputs right after each run.
std::string droppedRunName(const char* sizeLabel);
// The teach worker's result after a drag ends, idle or behind a run in flight:
// the name registered, and the name its wall-clock figure is reported under.
std::string teachDragEndName(const char* sizeLabel, bool behindRun);
std::string teachDragEndFigure(const char* sizeLabel, bool behindRun);
extern const char* const kSoakName;
// Names of the single-stage benchmarks, in registration order (listed as they are).
std::vector<std::string>& stageNames();

// Counter keys.
extern const char* const kRingSamples;    // ring samples (rows x 3600) produced per call
extern const char* const kOutputSamples;  // samples the peer computes per call
extern const char* const kRssWarmKiB;
extern const char* const kRssEndKiB;
extern const char* const kSoakRuns;

struct Figure {
  double realNs = 0;  // wall time per iteration
  std::map<std::string, double> counters;
};

// Prints as the console reporter does and keeps every figure by name.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  using benchmark::ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override;

  // The median aggregate when repetitions were asked for, else the plain run.
  const Figure* find(const std::string& name) const;

  // Runs that reported an error (see expectResult), by name.
  const std::vector<std::string>& failed() const { return failed_; }

 private:
  std::map<std::string, Figure> figures_;
  std::vector<std::string> failed_;
};

// Markdown tables of the figures with the ratios and goal checks; figures that
// were filtered out are left out. Returns false when a goal measured is missed.
bool printSummary(const CollectingReporter& figures, std::ostream& out);

}  // namespace bench
}  // namespace hubvalve
