// Many runs through the plug-in: one algorithm object per worker, results in
// job order, and what went wrong said on stderr.
#pragma once

#include <QString>
#include <QVector>

#include "tools/host/plugin_host.h"
#include "tools/run/run_checks.h"
#include "tools/run/run_inputs.h"
#include "tools/run/run_output.h"

namespace hubvalve {

struct BatchOptions {
  QString outDir;        // each run writes <outDir>/<name>/
  OutputOptions output;  // which files, PNG level, what to do with an existing folder
  int workers = 1;       // runs at once, each on its own algorithm object
  bool quiet = false;    // no warnings and no progress lines on stderr
  // Self-test each true run's model on its own image (finder/teach/model_self_test.h):
  // its figures under "selfTest" in result.json, the report and the stdout
  // line, its verdict on stderr, and an NG counted as a false run whose folder
  // is written only with output.keepNg.
  bool selfTest = false;
};

// How a batch went: runs that returned true, returned false, or failed (the
// image could not be read or decoded, the plug-in threw, a file was not written).
struct BatchCounts {
  int runs = 0;
  int falseRuns = 0;
  int failed = 0;
};

// Runs every request. stdout gets each run's result object on one line, in
// the order of `runs` whatever the workers' order; stderr gets, per run and in
// the same order, the plug-in's warnings, the host's warnings, the cause of a
// failure and (for more than one run) a progress line, then a closing line
// with the counts and the time taken. A run that fails does not stop the
// others. False with the cause when an algorithm object cannot be created
// (nothing is run then).
bool runBatch(const PluginHost& plugin, const QVector<RunRequest>& runs,
              const BatchOptions& options, BatchCounts* counts, QString* error);

// Reads `path` as it is (any depth and channel count); "-" reads stdin. Empty
// with the cause when the file cannot be read or decoded.
cv::Mat readImage(const QString& path, QString* error);

}  // namespace hubvalve
