#include "find_plugin/model_library_cache.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "finder/recognise/floors_store.h"
#include "finder/store/folder_fingerprint.h"
#include "finder/store/model_fingerprint.h"

namespace hubvalve {

namespace {

// One entry of a library as last read.
struct FolderState {
  QByteArray fingerprint;  // of the whole folder; empty: read it again next time
  QByteArray modelFiles;   // of the model's own files at the read; empty: none read
  std::optional<TaughtModel> model;
  std::string refusal;  // the warning line when no model
};

// Everything the process knows of one library path.
struct PathState {
  std::mutex mutex;  // one load of a path at a time; other paths load beside it
  QByteArray signature;
  std::map<std::string, FolderState> folders;  // by entry name
  std::shared_ptr<const LoadedLibrary> library;
  // The floors of changed models, begun on `deriving` as the change is seen;
  // `pendingReady` once they are made and the thread can be joined.
  std::thread deriving;
  std::atomic<bool> pendingReady{false};

  PathState() = default;
  PathState(const PathState&) = delete;
  PathState& operator=(const PathState&) = delete;
  ~PathState() {
    if (deriving.joinable()) {
      deriving.join();
    }
  }
};

// Libraries stay shared while any caller uses the path; the registry is
// bounded so a host that wanders over many paths does not keep them all.
constexpr size_t kMaxKeptPaths = 16;

std::shared_ptr<PathState> stateFor(const QString& path) {
  static std::mutex mutex;
  static std::map<QString, std::shared_ptr<PathState>> states;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<PathState>& state = states[path];
  if (!state) {
    state = std::make_shared<PathState>();
    if (states.size() > kMaxKeptPaths) {
      for (auto it = states.begin(); it != states.end();) {
        // Only the registry holds it: no caller is loading or waiting for this path.
        it = it->second.use_count() == 1 && it->first != path ? states.erase(it) : std::next(it);
      }
    }
  }
  return state;
}

int loadThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Reads one entry until the model's own files hold still across the read (a
// note written beside them meanwhile changes nothing the model holds).
FolderState readFolder(const LibraryEntry& entry, const QByteArray& fingerprint) {
  FolderState state;
  state.fingerprint = fingerprint;
  TaughtModel model;
  if (!entry.skip.empty()) {
    // A skipped entry has no folder to fingerprint: its skip reason stands for it.
    loadLibraryEntry(entry, model, state.refusal);
    return state;
  }
  QByteArray before = modelFilesFingerprint(entry.path);
  for (int read = 0; read < kMaxFolderReads; ++read) {
    std::string refusal;
    const bool ok = loadLibraryEntry(entry, model, refusal);
    const QByteArray after = modelFilesFingerprint(entry.path);
    if (after == before) {
      state.modelFiles = after;
      if (ok) {
        state.model = std::move(model);
      } else {
        state.refusal = refusal;
      }
      return state;
    }
    before = after;
  }
  state.fingerprint.clear();
  state.refusal = entry.name + ": changed while being read, left out until it holds still";
  return state;
}

// What was read of an entry whose folder changed but not the model's own
// files in it (a note, a backup, stored floors written beside them): the last
// read, under the folder's new fingerprint. None when the entry must be read.
std::optional<FolderState> keptRead(const LibraryEntry& entry, const QByteArray& fingerprint,
                                    const std::map<std::string, FolderState>& known) {
  const auto it = known.find(entry.name);
  if (it == known.end() || it->second.modelFiles.isEmpty() || !entry.skip.empty() ||
      modelFilesFingerprint(entry.path) != it->second.modelFiles) {
    return std::nullopt;
  }
  FolderState kept = it->second;
  kept.fingerprint = fingerprint;
  return kept;
}

// The library signature: every entry's name and fingerprint, in name order.
QByteArray signatureOf(const std::vector<LibraryEntry>& entries,
                       const std::vector<QByteArray>& fingerprints) {
  QByteArray signature;
  for (size_t i = 0; i < entries.size(); ++i) {
    signature.append(entries[i].name.data(), static_cast<int>(entries[i].name.size()));
    signature.append('\0');
    signature.append(entries[i].skip.data(), static_cast<int>(entries[i].skip.size()));
    signature.append('\0');
    signature.append(QByteArray::number(fingerprints[i].size()));
    signature.append(fingerprints[i]);
  }
  return signature;
}

// Joins a derivation that has finished; `wait` joins one still running.
void publishPending(PathState& state, bool wait) {
  if (!state.deriving.joinable() || (!wait && !state.pendingReady)) {
    return;
  }
  state.deriving.join();
}

// Whether the served library's read of the model named `name` had its floors
// made: a model in use, whose wheels would wait for the new read's floors.
bool inUse(const PathState& state, const std::string& name) {
  return state.library && state.library->library.floorsMade(state.library->library.indexOf(name));
}

// `next` serves at once after a change: an answer from a model's old files
// would be a stale one. The floors of the models in use that were read again
// and find none stored are begun on a thread of their own as the change is
// seen, so a wheel that asks for them waits only for what is left (the
// library's floors are made once, whoever asks first); too many such models
// (a library replaced whole) derive theirs when a wheel asks, as on a first load.
void serveNext(PathState& state, std::shared_ptr<const LoadedLibrary> next,
               const std::vector<int>& readModels) {
  std::vector<int> derive;
  for (const int i : readModels) {
    const TaughtModel& model = next->library.model(i);
    if (inUse(state, model.name) && !hasStoredFloors(model, defaultFloorsCache())) {
      derive.push_back(i);
    }
  }
  const bool offPath = state.library && !state.deriving.joinable() && !derive.empty() &&
                       derive.size() <= static_cast<size_t>(kMaxFloorsOffPath);
  if (offPath) {
    try {
      state.pendingReady = false;
      state.deriving = std::thread([next, derive, ready = &state.pendingReady] {
        for (const int i : derive) {
          next->library.floors(i);
        }
        *ready = true;
      });
    } catch (const std::system_error&) {
      // No thread to spare: the run derives them when it asks, as on a first load.
    }
  }
  state.library = std::move(next);
}

std::shared_ptr<const LoadedLibrary> load(const QString& path, int maxModels, PathState& state,
                                          QString* why) {
  publishPending(state, false);
  std::vector<LibraryEntry> entries;
  std::string error;
  if (!listModelLibrary(path.toStdString(), entries, error)) {
    const QFileInfo info(path);
    *why = QStringLiteral("model library %1 %2")
               .arg(path, !info.exists()  ? QStringLiteral("does not exist")
                          : !info.isDir() ? QStringLiteral("is not a folder")
                                          : QStringLiteral("cannot be read (permission denied)"));
    return nullptr;
  }
  // A backup copy too many must not stop the line: the first by name serve.
  std::string overCap;
  if (entries.size() > static_cast<size_t>(maxModels)) {
    overCap = QStringLiteral(
                  "model library %1 holds %2 folders, more than %3: from \"%4\" on, "
                  "%5 left out")
                  .arg(path)
                  .arg(entries.size())
                  .arg(maxModels)
                  .arg(QString::fromStdString(entries[static_cast<size_t>(maxModels)].name))
                  .arg(entries.size() - static_cast<size_t>(maxModels))
                  .toStdString();
    entries.resize(static_cast<size_t>(maxModels));
  }
  const int n = static_cast<int>(entries.size());
  std::vector<QByteArray> fingerprints(entries.size());
  forEachIndexInParallel(n, loadThreads(), [&](int i) {
    fingerprints[i] = entries[i].skip.empty() ? folderFingerprint(entries[i].path)
                                              : QByteArray("skipped: ") + entries[i].skip.c_str();
  });
  QByteArray signature = signatureOf(entries, fingerprints);
  signature.append(overCap.data(), static_cast<int>(overCap.size()));
  if (state.library && signature == state.signature) {
    return state.library;
  }
  // Only entries whose fingerprint moved are looked at again, and of those
  // only the ones whose model files moved are read; the rest keep their last read.
  std::vector<std::optional<FolderState>> fresh(entries.size());
  std::vector<char> read(entries.size(), 0);
  forEachIndexInParallel(n, loadThreads(), [&](int i) {
    const auto known = state.folders.find(entries[i].name);
    const bool same = known != state.folders.end() && !known->second.fingerprint.isEmpty() &&
                      known->second.fingerprint == fingerprints[i];
    if (!same) {
      fresh[i] = keptRead(entries[i], fingerprints[i], state.folders);
      if (!fresh[i]) {
        fresh[i] = readFolder(entries[i], fingerprints[i]);
        read[i] = 1;
      }
    }
  });
  const bool sameEntries = state.folders.size() == entries.size() &&
                           std::all_of(entries.begin(), entries.end(), [&](const LibraryEntry& e) {
                             return state.folders.count(e.name) == 1;
                           });
  // (A library over its cap rebuilds: its warning names what lies beyond.)
  if (state.library && sameEntries && overCap.empty() &&
      std::count(read.begin(), read.end(), 1) == 0) {
    // Nothing any model holds changed: the library stands as it was, only its signature moves.
    for (size_t i = 0; i < entries.size(); ++i) {
      if (fresh[i]) {
        state.folders[entries[i].name].fingerprint = fresh[i]->fingerprint;
      }
    }
    state.signature = signature;
    return state.library;
  }
  std::map<std::string, FolderState> folders;
  std::vector<TaughtModel> models;
  std::vector<int> readModels;  // indices into models of the ones read just now
  std::vector<std::string> refused;
  if (!overCap.empty()) {
    refused.push_back(overCap);
  }
  bool settled = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    FolderState& slot = folders[entries[i].name];
    if (fresh[i] && read[i] && fresh[i]->model) {
      readModels.push_back(static_cast<int>(models.size()));
    }
    if (fresh[i]) {
      slot = std::move(*fresh[i]);
      settled = settled && !slot.fingerprint.isEmpty();
      fingerprints[i] = slot.fingerprint;
    } else {
      slot = state.folders[entries[i].name];
    }
    if (slot.model) {
      models.push_back(*slot.model);
    } else {
      refused.push_back(slot.refusal);
    }
  }
  state.folders = std::move(folders);
  // A folder left out for changing under its read keeps the signature open: the next call reads.
  state.signature = settled ? signatureOf(entries, fingerprints)
                                  .append(overCap.data(), static_cast<int>(overCap.size()))
                            : QByteArray();
  // The last library lends its signatures and cross scores to the models it shares with this one.
  serveNext(state,
            state.library ? std::make_shared<const LoadedLibrary>(
                                path, std::move(models), std::move(refused), state.library->library)
                          : std::make_shared<const LoadedLibrary>(path, std::move(models),
                                                                  std::move(refused)),
            readModels);
  return state.library;
}

}  // namespace

std::shared_ptr<const LoadedLibrary> sharedModelLibrary(const QString& path, QString* why,
                                                        int maxModels) {
  const std::shared_ptr<PathState> state = stateFor(path);
  std::lock_guard<std::mutex> lock(state->mutex);
  try {
    return load(path, std::clamp(maxModels, 1, kLargestModelCap), *state, why);
  } catch (const std::exception& e) {
    *why = QStringLiteral("model library %1 cannot be loaded: %2").arg(path, e.what());
    return nullptr;
  }
}

void waitForModelLibrary(const QString& path) {
  const std::shared_ptr<PathState> state = stateFor(path);
  std::lock_guard<std::mutex> lock(state->mutex);
  publishPending(*state, true);
}

std::shared_ptr<const LoadedLibrary> ModelLibraryCache::get(const QString& path, bool* reloaded,
                                                            QString* why, int maxModels) {
  std::shared_ptr<const LoadedLibrary> library = sharedModelLibrary(path, why, maxModels);
  std::lock_guard<std::mutex> lock(mutex_);
  *reloaded = library != nullptr && library != last_;
  if (library) {
    last_ = library;
  }
  return library;
}

}  // namespace hubvalve
