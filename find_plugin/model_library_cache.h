// A model library read from disk once and read again only when it changed.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "finder/wheel_recogniser.h"

namespace hubvalve {

// One load of a library folder: the models that passed their checks, prepared
// for the search, and one line per model folder that did not.
struct LoadedLibrary {
  LoadedLibrary(QString path_, std::vector<TaughtModel> models, std::vector<std::string> refused_)
      : path(std::move(path_)), library(std::move(models)), refused(std::move(refused_)) {}

  QString path;
  ModelLibrary library;  // the models that loaded, in folder-name order
  std::vector<std::string> refused;
};

// More model folders than this is no library of one line's wheel types:
// refused before any of them is read.
constexpr int kMaxLibraryModels = 1000;

// What lies in a library folder as a fingerprint: every model folder's name
// and time stamp and every file's name, size and time stamp. Equal bytes mean
// nothing was added, removed, replaced or rewritten. Empty with `why` when the
// path is no folder or holds more than kMaxLibraryModels folders.
QByteArray librarySignature(const QString& path, QString* why);

// Holds the last load of one library. Safe to call from several threads; a
// caller keeps the library it got alive while it uses it, even when another
// call replaces it.
class ModelLibraryCache {
 public:
  // The library at `path` (absolute), loaded on the first call and again when
  // the path or the folder's signature changed. `reloaded` tells the caller
  // that this call read the disk (so it can report the refused folders once).
  // Null with a one-line `why` when the path is no usable folder; a library
  // whose models were all refused comes back with no models.
  std::shared_ptr<const LoadedLibrary> get(const QString& path, bool* reloaded, QString* why);

 private:
  std::mutex mutex_;
  QString path_;
  QByteArray signature_;
  std::shared_ptr<const LoadedLibrary> library_;
};

}  // namespace hubvalve
