/*
 * Turns the figures of one benchmark process into Markdown tables and a list of goals met or
 * missed. ReportRuns stores the figures by benchmark name in nanoseconds, find looks them up
 * again, and printSummary passes the collection to one printer per table. The printers rebuild
 * names with the functions declared for registrations too, so a name changed on one side alone
 * makes its rows disappear without an error. Printers that judge a figure feed it into Goal
 * objects owned by printSummary, which is why the goal table has to come last.
 */
#include "bench/bench_summary.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bench/synthetic_scene.h"

namespace hubvalve {
namespace bench {

const char* const kSoakName = "soak/run/2448x2048/classify:1";
const char* const kRingSamples = "ring_samples";
const char* const kOutputSamples = "out_samples";
const char* const kRssWarmKiB = "rss_warm_KiB";
const char* const kRssEndKiB = "rss_end_KiB";
const char* const kSoakRuns = "runs";

namespace {

// The sizes and ring heights the goals are judged on.
const char* const kGoalSize = "2448x2048";
const int kRingRows[] = {81, 261};
// printUnwrap picks these by position: entry 0 is the one being judged, 1 and 2 are the peers
// divided by it. Reordering them would swap columns and goals.
const char* const kUnwrapPeers[] = {"polarUnwrap", "remap", "warpPolar"};

// This value and kRemapGoal are ratios to reach or exceed; the remaining limits are upper bounds.
// The direction itself is set by the flag each Goal gets in printSummary.
constexpr double kWarpPolarGoal = 4.0;
constexpr double kRemapGoal = 1.5;
constexpr double kFloorGoal = 1.5;
constexpr double kClassifyGoalMs = 3.0;
constexpr double kRssGoalKiB = 1024.0;
constexpr double kTeachDragEndGoalMs = 100.0;

// fmt must contain exactly one conversion, for a double. snprintf cuts the text at 63 characters
// and still terminates it.
std::string format(const char* fmt, double value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

// Wall time of one iteration divided by the named counter. A missing or non-positive counter gives
// 0 instead of a division by zero. For example, 7,200,000 ns over 81 x 3600 = 291,600 samples is
// about 24.7 ns per sample.
double perSample(const Figure& f, const char* counter) {
  auto it = f.counters.find(counter);
  return it == f.counters.end() || it->second <= 0 ? 0 : f.realNs / it->second;
}

// Worst (smallest) ratio seen per goal, and whether it was measured at all.
struct Goal {
  const char* text;
  double target;
  bool lowerIsBetter;
  double worst = 0;
  bool measured = false;

  // Keeps the value furthest towards the bad side: the largest when lower is better, otherwise the
  // smallest. When higher is better, 5.2, 4.4 and 4.8 in turn leave 4.4. The first value is taken
  // unconditionally, so the initial 0 never competes.
  void see(double value) {
    if (!measured || (lowerIsBetter ? value > worst : value < worst)) {
      worst = value;
    }
    measured = true;
  }
  // Hitting the target exactly counts as met. The answer means something only once measured is
  // set, because worst is still 0 before that.
  bool met() const { return lowerIsBetter ? worst <= target : worst >= target; }
};

void printUnwrap(const CollectingReporter& figures, std::ostream& out, Goal& vsWarp,
                 Goal& vsRemap) {
  out << "\n### polarUnwrap against its peers, one thread, 3600 columns\n\n"
      << "| image | ring rows | polarUnwrap ns/sample | cv::remap ns/sample | "
         "cv::warpPolar ns/sample | polarUnwrap us/call | cv::warpPolar us/call | "
         "remap / polarUnwrap | warpPolar / polarUnwrap | strip identical to the remap |\n"
      << "|---|---|---|---|---|---|---|---|---|---|\n";
  for (const FrameSize& size : cameraSizes()) {
    for (int rows : kRingRows) {
      const Figure* own = figures.find(unwrapName(kUnwrapPeers[0], size.label, rows));
      const Figure* remap = figures.find(unwrapName(kUnwrapPeers[1], size.label, rows));
      const Figure* warp = figures.find(unwrapName(kUnwrapPeers[2], size.label, rows));
      // The ratios need all three figures, so filtering out one peer drops the row and leaves both
      // goals untouched by it.
      if (!own || !remap || !warp) {
        continue;
      }
      // Each time is divided by the samples that peer computes itself. Those counts may differ, so
      // the ratio per sample need not equal the ratio per call.
      const double ownNs = perSample(*own, kOutputSamples);
      const double remapNs = perSample(*remap, kOutputSamples);
      const double warpNs = perSample(*warp, kOutputSamples);
      // Fed from every row, so these two goals are held to the worst size and ring height, while
      // the run goals count at kGoalSize only.
      vsRemap.see(remapNs / ownNs);
      vsWarp.see(warpNs / ownNs);
      // The last column reads NO when the "identical" counter is absent as well as when it is 0.
      out << "| " << size.label << " | " << rows << " | " << format("%.3f", ownNs) << " | "
          << format("%.3f", remapNs) << " | " << format("%.3f", warpNs) << " | "
          << format("%.0f", own->realNs / 1e3) << " | " << format("%.0f", warp->realNs / 1e3)
          << " | " << format("%.2f", remapNs / ownNs) << " | " << format("%.2f", warpNs / ownNs)
          << " | "
          << (own->counters.count("identical") && own->counters.at("identical") > 0 ? "yes" : "NO")
          << " |\n";
    }
  }
}

void printRuns(const CollectingReporter& figures, std::ostream& out, Goal& vsFloor,
               Goal& classifyCost) {
  out << "\n### One run through the in-process host, one thread\n\n"
      << "| image | memory floor ms | classification off ms | classification on ms | "
         "off / floor | on - off ms | off, outputs dropped after each run, ms | "
         "floor into fresh pages ms | dropped / fresh floor |\n"
      << "|---|---|---|---|---|---|---|---|---|\n";
  for (const FrameSize& size : cameraSizes()) {
    const Figure* floorRun = figures.find(floorName(size.label));
    const Figure* off = figures.find(runName(size.label, 0));
    const Figure* on = figures.find(runName(size.label, 1));
    const Figure* dropped = figures.find(droppedRunName(size.label));
    const Figure* freshFloor = figures.find(freshFloorName(size.label));
    // The two figures not tested here are optional: without them the row is still printed, with
    // dashes in their columns.
    if (!floorRun || !off || !on) {
      continue;
    }
    // For example, a floor of 4.0e6 ns, 5.4e6 ns with classification off and 7.9e6 ns with it on
    // give a ratio of 1.35 and an extra 2.50 ms.
    const double ratio = off->realNs / floorRun->realNs;
    const double extraMs = (on->realNs - off->realNs) / 1e6;
    // Wrapped in std::string so that the characters are compared, not the addresses.
    if (std::string(size.label) == kGoalSize) {
      vsFloor.see(ratio);
      classifyCost.see(extraMs);
    }
    out << "| " << size.label << " | " << format("%.2f", floorRun->realNs / 1e6) << " | "
        << format("%.2f", off->realNs / 1e6) << " | " << format("%.2f", on->realNs / 1e6) << " | "
        << format("%.2f", ratio) << " | " << format("%.2f", extraMs) << " | "
        << (dropped ? format("%.2f", dropped->realNs / 1e6) : std::string("-")) << " | "
        << (freshFloor ? format("%.2f", freshFloor->realNs / 1e6) : std::string("-")) << " | "
        << (dropped && freshFloor ? format("%.2f", dropped->realNs / freshFloor->realNs)
                                  : std::string("-"))
        << " |\n";
  }
}

void printStages(const CollectingReporter& figures, std::ostream& out) {
  out << "\n### Stages, one thread\n\n| stage | us/call |\n|---|---|\n";
  // Walks the registration list, since the map of figures is sorted by name. A stage that was
  // filtered out has no figure and gets no row.
  for (const std::string& name : stageNames()) {
    if (const Figure* f = figures.find(name)) {
      out << "| " << name << " | " << format("%.1f", f->realNs / 1e3) << " |\n";
    }
  }
}

void printTeach(const CollectingReporter& figures, std::ostream& out, Goal& dragEnd) {
  bool header = false;
  for (const FrameSize& size : cameraSizes()) {
    const Figure* idle = figures.find(teachDragEndFigure(size.label, false));
    const Figure* behind = figures.find(teachDragEndFigure(size.label, true));
    if (!idle && !behind) {
      continue;
    }
    // The heading waits for the first row, so nothing at all is printed when no teach benchmark
    // ran.
    if (!header) {
      out << "\n### Teach window: result after a drag ends (worker thread, classification on)\n\n"
             "| image | worker idle ms | behind a run in flight ms |\n|---|---|---|\n";
      header = true;
    }
    // Only the figure behind a run is judged; an idle figure on its own prints a row but leaves
    // the goal unmeasured.
    if (behind && std::string(size.label) == kGoalSize) {
      dragEnd.see(behind->realNs / 1e6);
    }
    out << "| " << size.label << " | "
        << (idle ? format("%.1f", idle->realNs / 1e6) : std::string("-")) << " | "
        << (behind ? format("%.1f", behind->realNs / 1e6) : std::string("-")) << " |\n";
  }
}

void printSoak(const CollectingReporter& figures, std::ostream& out, Goal& rss) {
  const Figure* soak = figures.find(kSoakName);
  if (!soak) {
    return;
  }
  // at() throws when a key is absent, so the soak benchmark must set the warm, end and runs
  // counters whenever it reports a figure.
  const double warm = soak->counters.at(kRssWarmKiB);
  const double end = soak->counters.at(kRssEndKiB);
  // Growth may be negative when memory was given back, and that meets the goal.
  rss.see(end - warm);
  out << "\n### Resident memory over repeated runs (2448x2048, classification on)\n\n"
      << "| runs | RSS after warm-up KiB | RSS at end KiB | growth KiB |\n|---|---|---|---|\n"
      << "| " << format("%.0f", soak->counters.at(kSoakRuns)) << " | " << format("%.0f", warm)
      << " | " << format("%.0f", end) << " | " << format("%.0f", end - warm) << " |\n";
}

// Takes the first "model name" line of Linux's /proc/cpuinfo. If the file cannot be opened or has
// no such line, the loop ends and the fallback text is returned.
std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      // The 2 skips the colon and the blank after it.
      return line.substr(line.find(':') + 2);
    }
  }
  return "unknown CPU";
}

void printMachine(std::ostream& out) {
  out << "Machine: " << cpuModel() << ", " << std::thread::hardware_concurrency()
      << " logical CPUs; compiler: "
#if defined(__clang__)
      << "Clang " << __clang_version__
#elif defined(__GNUC__)
      << "GCC " << __VERSION__
#else
      << "unknown"
#endif
      << "; OpenCV " << CV_VERSION << "; every figure on one thread.\n";
}

}  // namespace

std::string unwrapName(const char* peer, const char* sizeLabel, int rows) {
  return std::string("unwrap/") + peer + "/" + sizeLabel + "/rows:" + std::to_string(rows);
}

std::string runName(const char* sizeLabel, int ifClasify) {
  return std::string("run/") + sizeLabel + "/classify:" + std::to_string(ifClasify);
}

std::string freshFloorName(const char* sizeLabel) {
  return floorName(sizeLabel) + "/fresh_pages";
}

std::string teachDragEndName(const char* sizeLabel, bool behindRun) {
  return std::string("teach/dragEnd/") + (behindRun ? "behindRun/" : "idle/") + sizeLabel;
}

std::string teachDragEndFigure(const char* sizeLabel, bool behindRun) {
  // Wall-clock figures carry the suffix Google Benchmark gives them.
  return teachDragEndName(sizeLabel, behindRun) + "/real_time";
}

std::string droppedRunName(const char* sizeLabel) {
  return runName(sizeLabel, 0) + "/outputs_dropped";
}

std::string floorName(const char* sizeLabel) {
  return std::string("run/") + sizeLabel + "/memory_floor";
}

// The list is a function-local static, built on first use, so registrations and the summary share
// one instance. It is returned by reference because registerStage appends to it.
std::vector<std::string>& stageNames() {
  static std::vector<std::string> names;
  return names;
}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  benchmark::ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // A failed run leaves no figure, so it cannot enter a ratio. Its entry in failed_ is what
    // makes the program exit with 1.
    if (run.error_occurred) {
      failed_.push_back(run.benchmark_name() + ": " + run.error_message);
      continue;
    }
    // Plain runs and the median pass. Other aggregates are dropped because find asks for no suffix
    // but "_median".
    if ((run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) {
      continue;
    }
    Figure f;
    // The adjusted time is in the run's own display unit and is scaled back here: 2.5 in
    // milliseconds becomes 2.5 * 1e9 / 1e3 = 2.5e6 ns.
    f.realNs = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    for (const auto& counter : run.counters) {
      f.counters[counter.first] = counter.second.value;
    }
    // Repetitions share one name, so a later one overwrites the earlier; the median has a key of
    // its own.
    figures_[run.benchmark_name()] = f;
  }
}

// Tries the median key, then the exact name, then the first key that continues the name after a
// slash. The result points into figures_, so it must not outlive the reporter; nullptr means no
// match.
const Figure* CollectingReporter::find(const std::string& name) const {
  auto it = figures_.find(name + "_median");
  if (it == figures_.end()) {
    it = figures_.find(name);
  }
  if (it == figures_.end()) {
    // A fixed iteration count is appended to the name ("/iterations:N").
    it = figures_.lower_bound(name + "/");
    // lower_bound yields the first key not sorted before the prefix, which may belong to an
    // unrelated benchmark, so the prefix is checked again.
    if (it != figures_.end() && it->first.rfind(name + "/", 0) != 0) {
      it = figures_.end();
    }
  }
  return it == figures_.end() ? nullptr : &it->second;
}

// Keeps no state between calls, so main can print the same figures to the console and then to a
// file.
bool printSummary(const CollectingReporter& figures, std::ostream& out) {
  Goal vsWarp{"polarUnwrap per sample vs cv::warpPolar (worst case)", kWarpPolarGoal, false};
  Goal vsRemap{"polarUnwrap per sample vs precomputed cv::remap (worst case)", kRemapGoal, false};
  Goal vsFloor{"run, classification off, vs memory floor at 2448x2048", kFloorGoal, true};
  Goal classifyCost{"classification on minus off at 2448x2048, ms", kClassifyGoalMs, true};
  Goal rss{"RSS growth over the soak, KiB", kRssGoalKiB, true};
  Goal dragEnd{"teach window: result after a drag ends at 2448x2048, behind a run, ms",
               kTeachDragEndGoalMs, true};
  printMachine(out);
  printUnwrap(figures, out, vsWarp, vsRemap);
  printRuns(figures, out, vsFloor, classifyCost);
  printStages(figures, out);
  printSoak(figures, out, rss);
  printTeach(figures, out, dragEnd);

  bool allMet = true;
  out << "\n### Goals\n\n| goal | target | measured | |\n|---|---|---|---|\n";
  for (const Goal* g : {&vsWarp, &vsRemap, &vsFloor, &classifyCost, &rss, &dragEnd}) {
    // A goal whose benchmarks were filtered out is neither listed nor counted as missed, so a run
    // that measured none returns true.
    if (!g->measured) {
      continue;
    }
    allMet = allMet && g->met();
    out << "| " << g->text << " | " << (g->lowerIsBetter ? "<= " : ">= ") << format("%g", g->target)
        << " | " << format("%.2f", g->worst) << " | " << (g->met() ? "met" : "missed") << " |\n";
  }
  return allMet;
}

}  // namespace bench
}  // namespace hubvalve
