#include "tools/host/plugin_host.h"

#include <exception>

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

QVector<LogEntry>* gCapture = nullptr;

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

void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (gCapture) {
    gCapture->push_back({levelName(type), text});
  }
}

// Installs the capturing handler for its lifetime, also on the exception path.
class CaptureScope {
 public:
  explicit CaptureScope(QVector<LogEntry>* log) {
    gCapture = log;
    previous_ = qInstallMessageHandler(captureMessage);
  }
  ~CaptureScope() {
    qInstallMessageHandler(previous_);
    gCapture = nullptr;
  }
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  QtMessageHandler previous_ = nullptr;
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
