#include "tools/output/atomic_file.h"

#include <QFileInfo>
#include <QRegExp>
#include <QSaveFile>

#include <limits>
#include <mutex>

#include "finder/store/image_codec.h"
#include "tools/output/fresh_entry.h"
#include "tools/output/png_encoder.h"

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

namespace {

// Into a target that does not exist yet (the usual case: a staging folder):
// a temporary of our own, renamed into place. No fsync: a run must not wait
// for the disk, and what is renamed is always complete. The temporary is
// created as open() creates files, so the file has the umask's permissions.
bool writeNew(const QString& path, const QByteArray& bytes, bool injected, QString* error) {
  const QFileInfo target(path);
  QFile file;
  if (!openFreshFile(
          target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral("."),
          &file, error)) {
    *error = failure(path, *error);
    return false;
  }
  const qint64 size = injected ? bytes.size() / 2 : bytes.size();
  const bool written = file.write(bytes.constData(), size) == size && file.flush();
  if (injected || !written) {
    *error =
        failure(path, injected ? QStringLiteral("injected write failure") : file.errorString());
    file.remove();
    return false;
  }
  file.close();
  if (file.error() != QFileDevice::NoError || !file.rename(path)) {
    *error = failure(path, file.errorString());
    file.remove();
    return false;
  }
  return true;
}

// Over an existing file: QSaveFile replaces it in one step on every platform
// and gives the new file the old one's permissions.
bool replaceExisting(const QString& path, const QByteArray& bytes, bool injected, QString* error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *error = failure(path, file.errorString());
    return false;
  }
  if (injected) {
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

// The level asked for with cv::IMWRITE_PNG_COMPRESSION, else libpng's usual 6.
int pngLevel(const std::vector<int>& params) {
  for (size_t i = 0; i + 1 < params.size(); i += 2) {
    if (params[i] == cv::IMWRITE_PNG_COMPRESSION) {
      return params[i + 1];
    }
  }
  return 6;
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
  const bool injected = writeFailureInjected(QFileInfo(path).fileName());
  return QFileInfo::exists(path) ? replaceExisting(path, bytes, injected, error)
                                 : writeNew(path, bytes, injected, error);
}

bool writeImageAtomically(const QString& path, const cv::Mat& image, const std::vector<int>& params,
                          QString* error) {
  const std::string extension = "." + QFileInfo(path).suffix().toLower().toStdString();
  std::vector<uchar> encoded;
  try {
    // 8-bit PNGs through the fast encoder; anything else as OpenCV writes it.
    const bool fast = extension == ".png" && encodePng(image, pngLevel(params), &encoded);
    if (!fast && (image.empty() || !encodeImageBytes(extension, image, encoded, params))) {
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
