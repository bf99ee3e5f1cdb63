/*
 * Builds a run's output in a hidden sibling folder and puts it in place with renames. begin()
 * checks what stands at the target and claims the staging folder, the caller fills it, and
 * commit() swaps it in; `staging_` is the state that links them, non-empty just while a folder is
 * waiting.
 */
#include "tools/output/run_folder.h"

#include <QDir>
#include <QFileInfo>

#include "tools/output/fresh_entry.h"

namespace hubvalve {

namespace {

// Whether the folder at `info` may be deleted to make room for a new run.
bool replaceable(const QFileInfo& info, const QStringList& ownFiles, QString* error) {
  if (!info.isDir()) {
    *error = QStringLiteral("%1 exists and is not a folder").arg(info.filePath());
    return false;
  }
  if (ownFiles.isEmpty()) {
    return true;
  }
  const QStringList all =
      QDir(info.filePath())
          .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  // QDir applies the wildcards here. A subfolder whose name matches a pattern is still foreign,
  // because this listing takes files alone while `all` holds folders too.
  const QStringList own =
      QDir(info.filePath()).entryList(ownFiles, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QString& name : all) {
    if (!own.contains(name)) {
      *error = QStringLiteral("%1 holds %2, not written by this program: not replaced")
                   .arg(info.filePath(), name);
      return false;
    }
  }
  return true;
}

}  // namespace

bool StagedFolder::begin(const QString& finalPath, Existing existing, const QStringList& ownFiles,
                         QString* error) {
  // A second begin() drops the folder staged by an earlier one, which would otherwise be left on
  // disk.
  discard();
  const QFileInfo target(finalPath);
  finalPath_ = target.absoluteFilePath();
  if (target.exists()) {
    if (existing == Existing::kRefuse) {
      *error = QStringLiteral("%1 exists (kept as it is)").arg(finalPath_);
      return false;
    }
    if (!replaceable(target, ownFiles, error)) {
      return false;
    }
  }
  const QString parent = target.absolutePath();
  if (!QDir().mkpath(parent)) {
    *error = QStringLiteral("cannot create folder %1").arg(parent);
    return false;
  }
  QString cause;
  staging_ = makeFreshFolder(
      QDir(parent).filePath(QStringLiteral(".%1.partial-").arg(target.fileName())), &cause);
  if (staging_.isEmpty()) {
    *error = QStringLiteral("cannot create a folder in %1: %2").arg(parent, cause);
    return false;
  }
  return true;
}

QString StagedFolder::stagingPath() const {
  return staging_;
}

bool StagedFolder::commit(QString* error) {
  if (staging_.isEmpty()) {
    *error = QStringLiteral("nothing staged");
    return false;
  }
  const QFileInfo target(finalPath_);
  QString aside;
  if (target.exists()) {
    // A unique name beside it: made as a folder to claim it, the rename needs it gone.
    QString cause;
    aside = makeFreshFolder(
        QDir(target.absolutePath()).filePath(QStringLiteral(".%1.old-").arg(target.fileName())),
        &cause);
    if (aside.isEmpty() || !QDir().rmdir(aside) || !QDir().rename(finalPath_, aside)) {
      *error = QStringLiteral("cannot move the previous %1 aside").arg(finalPath_);
      discard();
      return false;
    }
  }
  if (!QDir().rename(staging_, finalPath_)) {
    *error = QStringLiteral("cannot rename the new folder into %1").arg(finalPath_);
    // The new folder did not get in, so the previous one goes back under its own name.
    if (!aside.isEmpty()) {
      QDir().rename(aside, finalPath_);
    }
    discard();
    return false;
  }
  // Cleared once the rename is done: the staging path no longer belongs to this object, and the
  // destructor's discard() must find nothing to delete.
  staging_.clear();
  if (!aside.isEmpty()) {
    QDir(aside).removeRecursively();
  }
  return true;
}

void StagedFolder::discard() {
  if (!staging_.isEmpty()) {
    QDir(staging_).removeRecursively();
    staging_.clear();
  }
}

}  // namespace hubvalve
