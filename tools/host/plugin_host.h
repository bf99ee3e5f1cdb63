// The plug-in as the inspection host drives it: loaded at run time, created
// through its factory, run with the Qt messages it logs captured.
#pragma once

#include <QLibrary>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>
#include <opencv2/core.hpp>

#include "host/ialgo.h"
#include "tools/host/substitute_host.h"

namespace hubvalve {

// Loads a plug-in and resolves HvAlgoNewInstance and HvAlgoDeleteInstance.
class PluginHost {
 public:
  // `path` is a file or a name QLibrary completes ("dir/hubvalve" finds
  // dir/libhubvalve.so or dir/hubvalve.dll). False with a one-line reason when
  // the library does not load or an export is missing.
  bool load(const QString& path, QString* error);

  // The loaded library's file, absolute.
  QString path() const;

  // The factory's object, or null with a reason when it reported false.
  IAlgo* create(QString* error) const;

  // Frees the object the only way it can be freed, through IAlgo, then calls
  // HvAlgoDeleteInstance as the host does (with null: it reads nothing).
  void destroy(IAlgo* algo) const;

 private:
  QLibrary library_;
  HvAlgoNewInstanceFn newInstance_ = nullptr;
  HvAlgoDeleteInstanceFn deleteInstance_ = nullptr;
};

// One Qt message; level is "debug", "info", "warning", "critical" or "fatal".
struct LogEntry {
  QString level;
  QString text;
};

// What one run was handed and what it gave back.
struct RunOutcome {
  cv::Mat cameraImage;
  QMap<QString, QVariant> inputs;
  bool result = false;
  QString error;  // text of an exception that left run(), else empty
  QMap<QString, QVariant> outputs;
  QVector<LogEntry> log;
};

// Calls algo->run on the prepared host objects. Qt messages logged during the
// call are captured instead of printed; an exception counts as a failed run.
// Runs on several threads at once each capture their own thread's messages.
RunOutcome runCaptured(IAlgo* algo, SubstituteImageSource* source, SubstituteParamChannel* channel);

}  // namespace hubvalve
