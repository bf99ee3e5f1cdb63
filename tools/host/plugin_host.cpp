#include "tools/host/plugin_host.h"
#include "finder/store/printable_text.h"

#include <QFileInfo>

#include <exception>
#include <mutex>

namespace hubvalve {

bool PluginHost::load(const QString& path, QString* error) {
  library_.setFileName(path);
  if (!library_.load()) {
    *error = QStringLiteral("plug-in not found or not loadable: %1").arg(library_.errorString());
    return false;
  }
  newInstance_ = reinterpret_cast<HvAlgoNewInstanceFn>(library_.resolve("HvAlgoNewInstance"));
  deleteInstance_ =
      reinterpret_cast<HvAlgoDeleteInstanceFn>(library_.resolve("HvAlgoDeleteInstance"));
  const char* missing = !newInstance_      ? "HvAlgoNewInstance"
                        : !deleteInstance_ ? "HvAlgoDeleteInstance"
                                           : nullptr;
  if (missing) {
    *error = QStringLiteral("plug-in %1 lacks the export %2")
                 .arg(library_.fileName(), QLatin1String(missing));
    return false;
  }
  return true;
}

QString PluginHost::path() const {
  return QFileInfo(library_.fileName()).absoluteFilePath();
}

IAlgo* PluginHost::create(QString* error) const {
  IAlgo* algo = nullptr;
  if (!newInstance_(&algo)) {
    // A factory may report failure after it created the object: the caller
    // owns whatever *out holds, so it is freed here rather than leaked.
    delete algo;
    *error = QStringLiteral("HvAlgoNewInstance of %1 failed").arg(library_.fileName());
    return nullptr;
  }
  if (!algo) {
    *error = QStringLiteral("HvAlgoNewInstance of %1 gave no object").arg(library_.fileName());
    return nullptr;
  }
  return algo;
}

void PluginHost::destroy(IAlgo* algo) const {
  delete algo;
  deleteInstance_(nullptr);
}

namespace {

// The log of the run on this thread, if one is being captured.
thread_local QVector<LogEntry>* tCapture = nullptr;
QtMessageHandler gPrevious = nullptr;

QString levelName(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return QStringLiteral("debug");
    case QtInfoMsg:
      return QStringLiteral("info");
    case QtWarningMsg:
      return QStringLiteral("warning");
    case QtCriticalMsg:
      return QStringLiteral("critical");
    case QtFatalMsg:
      break;
  }
  return QStringLiteral("fatal");
}

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (tCapture) {
    tCapture->push_back({levelName(type), printableLine(text)});
  } else if (gPrevious) {
    gPrevious(type, context, text);
  }
}

// Points this thread's messages at `log` for its lifetime, also on the
// exception path. The handler is process-wide and installed once, so runs on
// several threads each capture their own messages.
class CaptureScope {
 public:
  explicit CaptureScope(QVector<LogEntry>* log) {
    static std::once_flag installed;
    std::call_once(installed, [] { gPrevious = qInstallMessageHandler(captureMessage); });
    tCapture = log;
  }
  ~CaptureScope() { tCapture = nullptr; }
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
};

}  // namespace

RunOutcome runCaptured(IAlgo* algo, SubstituteImageSource* source,
                       SubstituteParamChannel* channel) {
  RunOutcome outcome;
  outcome.cameraImage = source->record.image;
  outcome.inputs = channel->inputs;
  {
    CaptureScope scope(&outcome.log);
    try {
      outcome.result = algo->run(source, channel);
    } catch (const std::exception& e) {
      outcome.result = false;
      outcome.error = QString::fromLocal8Bit(e.what());
    } catch (...) {
      outcome.result = false;
      outcome.error = QStringLiteral("unknown exception");
    }
  }
  outcome.outputs = channel->outputs;
  return outcome;
}

}  // namespace hubvalve
