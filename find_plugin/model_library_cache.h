// Model libraries read from disk, shared by every caller of the process, and
// read again, folder by folder, only where they changed.
#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "finder/recognise/wheel_recogniser.h"

namespace hubvalve {

// One load of a library folder: the models that passed their checks, prepared
// for the search, and one line per entry that did not. Immutable once made;
// shared by every object that asked for this library.
struct LoadedLibrary {
  LoadedLibrary(QString path_, std::vector<TaughtModel> models, std::vector<std::string> refused_)
      : path(std::move(path_)), library(std::move(models)), refused(std::move(refused_)) {}
  // Reusing what `previous` prepared for the models it shares with this load.
  LoadedLibrary(QString path_, std::vector<TaughtModel> models, std::vector<std::string> refused_,
                const ModelLibrary& previous)
      : path(std::move(path_)),
        library(std::move(models), previous),
        refused(std::move(refused_)) {}

  QString path;
  ModelLibrary library;  // the models that loaded, in folder-name order
  std::vector<std::string> refused;
};

// More model folders than this is no library of one line's wheel types: the
// first this many by name are read, the rest left out with a warning. The
// default cap; a caller may set another up to kLargestModelCap.
constexpr int kMaxLibraryModels = 1000;
constexpr int kLargestModelCap = 100000;

// How often a model folder that changed while it was read is read again before
// it is refused for this load ("changed while being read").
constexpr int kMaxFolderReads = 3;

// At most this many models changed at once derive their floors before their
// library serves (a station's edits touch one or two models).
constexpr int kMaxFloorsOffPath = 8;

// The library at `path` (absolute) as the whole process shares it. The first
// call for a path reads every model folder (on up to 8 threads); a later call
// takes a fingerprint of each folder (finder/store/folder_fingerprint.h) and
// looks again only at those that changed, added or removed; of a changed
// folder only one whose model files changed (modelFilesFingerprint,
// finder/store/model_fingerprint.h) is read again, so a note or stored floors
// written beside a model cost a few stats and leave the library as it was.
// A read counts only when the model's files hold the same fingerprint after
// it as before: a folder that changed under the read is read again
// (kMaxFolderReads in all), then left out with a warning, and the next call
// tries it again. A model in use (its floors were made) that is read again
// and finds no floors stored for its new content
// (finder/recognise/floors_store.h) has them begun on a thread of their
// own as the change is seen; the new library serves at once (never a stale
// model), and a wheel that needs those floors before they are made waits
// for the rest of their derivation. More than kMaxFloorsOffPath such models (a
// library replaced whole) serve at once, each deriving its floors when a wheel
// first asks, as on a first load. Safe from any number of threads;
// the library returned stays valid while the caller holds it. Only the first
// `maxModels` entries by name (clamped to 1 .. kLargestModelCap) are read; the
// rest are named in one line of `refused`. Null with a one-line `why` when the
// path is no usable folder; a library whose models were all refused comes back
// with no models.
std::shared_ptr<const LoadedLibrary> sharedModelLibrary(const QString& path, QString* why,
                                                        int maxModels = kMaxLibraryModels);

// Waits for the floors of a change sharedModelLibrary(path) is deriving: for
// tools and tests that time what follows. Returns at once when nothing is pending.
void waitForModelLibrary(const QString& path);

// One caller's view of the shared libraries: tells it when the library it gets
// differs from the one it got last, so it reports refused folders once.
class ModelLibraryCache {
 public:
  // sharedModelLibrary(path); `reloaded` is true when the result is another
  // library than this cache's previous one.
  std::shared_ptr<const LoadedLibrary> get(const QString& path, bool* reloaded, QString* why,
                                           int maxModels = kMaxLibraryModels);

 private:
  std::mutex mutex_;
  std::shared_ptr<const LoadedLibrary> last_;
};

}  // namespace hubvalve
