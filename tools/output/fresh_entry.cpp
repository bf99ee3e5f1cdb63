#include "tools/output/fresh_entry.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace hubvalve {

namespace {

// Enough tries that a clash on every one means the folder is the problem.
constexpr int kAttempts = 64;

QString randomName(const QString& prefix) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QString name = prefix;
  for (int i = 0; i < 6; ++i) {
    name += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof(kChars) - 1))]);
  }
  return name;
}

}  // namespace

bool openFreshFile(const QString& prefix, QFile* file, QString* error) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    file->setFileName(randomName(prefix));
    // NewOnly: created here or not at all (O_EXCL), mode 0666 less the umask.
    if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      return true;
    }
    if (!QFileInfo::exists(file->fileName())) {
      break;  // not a clash: the folder refuses
    }
  }
  *error = file->errorString();
  return false;
}

QString makeFreshFolder(const QString& prefix, QString* error) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const QString path = randomName(prefix);
    // mkdir() fails on an existing name, so the folder is ours alone.
    if (QDir().mkdir(path)) {
      return path;
    }
    if (!QFileInfo::exists(path)) {
      break;
    }
  }
  *error = QStringLiteral("cannot create a folder there");
  return QString();
}

}  // namespace hubvalve
