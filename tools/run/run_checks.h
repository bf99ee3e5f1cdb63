// What the command-line host warns about around a run, without changing what
// the plug-in receives. Each check returns one line per finding, in English.
#pragma once

#include <QMap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

#include "tools/host/plugin_host.h"
#include "tools/run/run_inputs.h"

namespace hubvalve {

// Sizes of the stored backgrounds by record id, read once per id from
// backGround/<id>.BMP beside the program (the plug-in's own path rule).
// Not thread-safe: fill it before the workers start (prefetch).
class StoredBackgrounds {
 public:
  explicit StoredBackgrounds(QString applicationDir);
  void prefetch(int id);
  QString path(int id) const;
  // Invalid when the file is missing or its header cannot be read.
  QSize size(int id) const;
  bool exists(int id) const;

 private:
  QString applicationDir_;
  QMap<int, QSize> sizes_;
  QMap<int, bool> exists_;
};

// Before the run, from the inputs and the decoded image: classification
// without ibackground 1, a stored background that is missing or of another
// size, a circle radius <= 0, barNum < 1, no valve or no spoke circle.
QStringList preRunWarnings(const RunRequest& request, cv::Size imageSize,
                           const StoredBackgrounds& backgrounds);

// After the run, from what the plug-in published. The place for checks of the
// outcome (say, whether the given circles fit the image).
QStringList postRunWarnings(const RunRequest& request, const RunOutcome& outcome);

// True for the plug-in's per-run message naming its mode ("outPut param
// flagCircle : N"): logged as a warning on every run, it is information to say once.
bool isModeMessage(const QString& text);

// One of the plug-in's log messages of a run on stderr ("hubvalve-run: <name>:
// plug-in <level>: <text>"); the mode message only the first time (in
// `modesSaid`), and as information ("plug-in mode: ..."), for it is no warning.
void printRunLog(const QString& name, const QString& level, const QString& text,
                 QSet<QString>* modesSaid);

}  // namespace hubvalve
