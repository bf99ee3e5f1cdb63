#include "find_plugin/model_library_cache.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace hubvalve {

namespace {

void appendEntry(QDataStream& out, const QFileInfo& info) {
  out << info.fileName() << info.size() << info.lastModified().toMSecsSinceEpoch();
}

}  // namespace

QByteArray librarySignature(const QString& path, QString* why) {
  // Time stamps come as local times, and the C library's time-zone set-up that
  // makes them is not safe to enter from several threads at once.
  static std::mutex timeMutex;
  std::lock_guard<std::mutex> lock(timeMutex);
  const QFileInfo root(path);
  if (!root.exists()) {
    *why = QStringLiteral("model library %1 does not exist").arg(path);
    return QByteArray();
  }
  if (!root.isDir()) {
    *why = QStringLiteral("model library %1 is not a folder").arg(path);
    return QByteArray();
  }
  const QDir dir(path);
  const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  if (folders.size() > kMaxLibraryModels) {
    *why = QStringLiteral("model library %1 holds %2 folders, more than %3")
               .arg(path)
               .arg(folders.size())
               .arg(kMaxLibraryModels);
    return QByteArray();
  }
  QByteArray signature;
  QDataStream out(&signature, QIODevice::WriteOnly);
  appendEntry(out, root);
  for (const QFileInfo& folder : folders) {
    appendEntry(out, folder);
    for (const QFileInfo& file : QDir(folder.filePath()).entryInfoList(QDir::Files, QDir::Name)) {
      appendEntry(out, file);
    }
  }
  return signature;
}

std::shared_ptr<const LoadedLibrary> ModelLibraryCache::get(const QString& path, bool* reloaded,
                                                            QString* why) {
  *reloaded = false;
  QString signatureWhy;
  const QByteArray signature = librarySignature(path, &signatureWhy);
  if (signature.isEmpty()) {
    *why = signatureWhy;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (path != path_ || signature != signature_) {
    // The signature is taken before the files are read: a folder replaced
    // during the load changes it again and the next call reads once more.
    path_ = path;
    signature_ = signature;
    std::vector<std::string> refused;
    // The finder reads its paths as UTF-8 (QString::fromStdString); the local
    // 8-bit encoding would break folders with non-ASCII names on Windows.
    std::vector<TaughtModel> models = loadModelLibrary(path.toStdString(), refused);
    library_ = std::make_shared<const LoadedLibrary>(path, std::move(models), std::move(refused));
    *reloaded = true;
  }
  return library_;
}

}  // namespace hubvalve
