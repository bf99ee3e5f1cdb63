#include "tools/output/atomic_file.h"

#include <QFileInfo>
#include <QRegExp>
#include <QSaveFile>
#include <opencv2/imgcodecs.hpp>

#include <limits>
#include <mutex>

namespace hubvalve {

namespace {

struct Injection {
  std::mutex mutex;
  bool loaded = false;
  QStringList patterns;
};

Injection& injection() {
  static Injection state;
  return state;
}

QStringList patternsFromEnvironment() {
  return QString::fromLocal8Bit(qgetenv("HUBVALVE_FAIL_WRITES"))
      .split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString failure(const QString& path, const QString& cause) {
  return QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), cause);
}

}  // namespace

void setInjectedWriteFailures(const QStringList& patterns) {
  Injection& state = injection();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.loaded = true;
  state.patterns = patterns;
}

bool writeFailureInjected(const QString& fileName) {
  Injection& state = injection();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.loaded) {
    state.patterns = patternsFromEnvironment();
    state.loaded = true;
  }
  for (const QString& pattern : state.patterns) {
    if (QRegExp(pattern.trimmed(), Qt::CaseSensitive, QRegExp::Wildcard).exactMatch(fileName)) {
      return true;
    }
  }
  return false;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *error = failure(path, file.errorString());
    return false;
  }
  if (writeFailureInjected(QFileInfo(path).fileName())) {
    file.write(bytes.constData(), bytes.size() / 2);
    file.cancelWriting();  // the temporary is removed, as after a failed write
    file.commit();
    *error = failure(path, QStringLiteral("injected write failure"));
    return false;
  }
  // QSaveFile keeps the first write error and then refuses to commit.
  file.write(bytes);
  if (!file.commit()) {
    *error = failure(path, file.errorString());
    return false;
  }
  return true;
}

bool writeImageAtomically(const QString& path, const cv::Mat& image, const std::vector<int>& params,
                          QString* error) {
  const std::string extension = "." + QFileInfo(path).suffix().toStdString();
  std::vector<uchar> encoded;
  try {
    if (image.empty() || !cv::imencode(extension, image, encoded, params)) {
      *error = failure(path, QStringLiteral("the encoder refused a %1 image")
                                 .arg(QString::fromStdString(cv::typeToString(image.type()))));
      return false;
    }
  } catch (const cv::Exception& e) {
    *error = failure(path, QString::fromStdString(e.err));
    return false;
  }
  if (encoded.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    *error = failure(path, QStringLiteral("encoded image larger than 2 GiB"));
    return false;
  }
  return writeFileAtomically(path,
                             QByteArray::fromRawData(reinterpret_cast<const char*>(encoded.data()),
                                                     static_cast<int>(encoded.size())),
                             error);
}

}  // namespace hubvalve
